// Entities for the DPs no other entity uses, driven by the rule pack's
// "unused" section: each such DP gets one role and the first unused
// variant whose "when" holds.
#pragma once

#include <vector>

#include "base/result.h"
#include "expr/rule_error.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::plan {

// The plans of the adapter `entries` (DP id -> [code, converter, config])
// whose code is not among `consumed`, in DP id order: ids written as
// decimal numbers (a leading "+" allowed) first, by value, then the others
// by bytes (equal values by bytes too); a code is planned at most once.
// `device` is the device description, `rules` the rule pack document.
Result<std::vector<Plan>, expr::RuleError> plan_unused(const json::Value& rules, const json::Value& entries,
                                                       const json::Value& consumed, const json::Value& device);

// plan_unused as the "unused" operation answers it: the array of plans, or
// a planning failure as an Invalid error.
Result<json::Value> unused(const json::Value& rules, const json::Value& entries, const json::Value& consumed,
                           const json::Value& device);

}  // namespace kovi::plan
