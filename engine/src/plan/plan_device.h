// Planning the host entities of a device from the rule pack: for each
// platform, the device category's descriptors; for each descriptor, the
// entity's variants, tried in order until one yields a plan.
#pragma once

#include <vector>

#include "base/result.h"
#include "expr/rule_error.h"
#include "json/value.h"
#include "plan/plan.h"
#include "plan/plan_trace.h"

namespace kovi::plan {

// The plans of `device` under the rule pack document `rules`, in platform,
// descriptor order. `env` is the host environment the variants may read;
// `filter`, when an array, restricts planning to the platforms it names.
// A failing expression, statement or limit ends planning with its message.
//
// Every variant tried, and every group level entered, is an operation of
// the planning context: it takes a step and (for a group) a nesting level,
// so groups nested through templates, and "each" lists, are bounded by the
// context's budgets. A leaf's identity is a value the context produces and
// pays for.
// With `trace`, what was tried for each descriptor is appended there.
Result<std::vector<Plan>, expr::RuleError> plan_device(const json::Value& rules, const json::Value& device,
                                                       const json::Value& env, const json::Value& filter,
                                                       PlanTrace* trace = nullptr);

// plan_device as the "classify" operation answers it: the array of plans,
// or a planning failure as an Invalid error.
Result<json::Value> classify(const json::Value& rules, const json::Value& device, const json::Value& env,
                             const json::Value& filter);

}  // namespace kovi::plan
