// What the driver does with a binding: whether its value follows DP
// reports, its value for the decoded DP values, and the DP writes of a
// host command.
#pragma once

#include <vector>

#include "assembly/assembly.h"
#include "assembly/plan_state_cache.h"
#include "base/result.h"
#include "expr/rule_error.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::assembly {

inline constexpr const char* kMissingPlan = "binding refers to a missing plan";
inline constexpr const char* kUnknownEntity = "binding refers to an unknown entity";

// A layout binding's plan, its entity definition and its row (the row's
// template resolved; null when the layout has no such row).
struct BindingContext {
  const plan::Plan* plan;
  const json::Value* entity;
  const json::Value* row;
};
Result<BindingContext, std::string> binding_context(const std::vector<plan::Plan>& plans, std::uint64_t plan,
                                                    std::uint64_t row, const json::Value& rules);

// Layout: its row has a "read" that is not null; Dp: it is no trigger;
// Machine and Motion: never.
bool binding_ready(const Binding& binding, const std::vector<plan::Plan>& plans, const json::Value& rules);

// The property's value for the decoded DP values `codes`. `total` is the
// binding's running total (the entity state reads it); `record` is the
// property's record in the descriptor; `cache` lives for one driver step.
// Layout values are normalised: a "select" value outside its "options"
// becomes null, a number takes its integer form when it has one. A row
// with "assume" evaluates on its own, outside the cache.
Result<json::Value, std::string> binding_value(const Binding& binding, double total, const std::vector<plan::Plan>& plans,
                                               const json::Value& codes, const json::Value& rules,
                                               const json::Value& record, PlanStateCache& cache);

// The DP write requests {"code", "value"} of a host command setting the
// property to `value`; `total` as for binding_value. Layout: the row's "write" names the entity action to
// run (failures Invalid, the action's errors as they are); Dp: the value
// (a trigger's "send") encoded for its role (Refused when it cannot be);
// Motion: Unsupported "no write path".
Result<std::vector<json::Value>> binding_write(const Binding& binding, double total, const std::vector<plan::Plan>& plans,
                                               const json::Value& value, const json::Value& codes,
                                               const json::Value& rules, const json::Value& record);

}  // namespace kovi::assembly
