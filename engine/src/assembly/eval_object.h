// Evaluating an object of expressions member by member: how layout rows
// give their property definitions and the rule pack its "layout_common".
#pragma once

#include "expr/rule_context.h"
#include "json/value.h"

namespace kovi::assembly {

// The object of `v` (after template resolution against `rules`) with each
// member evaluated in order; members that evaluate to null are left out.
// {} when `v` is not an object; the first failing member's failure.
expr::Eval eval_object(expr::RuleContext& ctx, const json::Value& v, const json::Value& rules);

}  // namespace kovi::assembly
