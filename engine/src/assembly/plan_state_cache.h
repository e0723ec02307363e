// The plan-state cache of one driver step: reading a report may
// re-evaluate many bindings of one entity, and each needs the entity's
// state, role summaries and decoded values. They are computed once per
// (plan, total) and shared by every binding of the plan in the step.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "entity/plan_env.h"
#include "expr/rule_error.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::assembly {

// What a plan's bindings share for one status and total.
struct PlanState {
  entity::PlanValues shared;  // the "roles" and "values" bindings
  json::Value state;          // the entity's state object
};

class PlanStateCache {
 public:
  // The entry of plan `index` for `total`, computed on first use from the
  // plan, the decoded DP values `codes` and the rule pack document; the
  // state's failure when it cannot be computed (not kept). `codes` must be
  // the same for every call of one cache.
  Result<const PlanState*, expr::RuleError> get(std::uint64_t index, const plan::Plan& plan, double total,
                                                 const json::Value& codes, const json::Value& rules);

  // How many entries were computed: what one step paid for states.
  std::size_t evaluations() const noexcept { return evaluations_; }

 private:
  // Keyed by the plan index and the total's bit pattern. Entries never
  // move once made, so the pointers handed out stay valid.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<PlanState>> entries_;
  std::size_t evaluations_ = 0;
};

}  // namespace kovi::assembly
