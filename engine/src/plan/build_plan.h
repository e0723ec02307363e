// Building a Plan from what a planning run left in its context: the
// "plan", "identity" and "config" bindings and the role table.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "expr/rule_context.h"
#include "expr/rule_error.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::plan {

// The plan of `platform` and `key` from the newest "plan", "identity" and
// "config" bindings (taken out of them: the caller removes the bindings
// next) and `roles`:
//   roles       the names of the entity's "role_order" first, in that
//               order (names without a role and repeats skipped), then the
//               others in the order they were chosen;
//   depends_on  the "plan" binding's "depends_on" as a list of names, or,
//               when that is empty, the distinct DP codes of the roles;
//   slot_kind   "event" or "delta" when the "plan" binding says exactly so;
//   update_all  the "plan" binding's "update_all", or the entity's.
// `entity` is the platform's entity definition (nullptr for unused DPs);
// `rules` the rule pack document.
Plan build_plan(expr::RuleContext& ctx, std::string_view platform, std::string key, std::vector<PlanRole> roles,
                const json::Value* entity, const json::Value& rules);

// Planning's outcome as a planning operation answers it: the array of
// plans, or the failure as an Invalid error.
Result<json::Value> plans_answer(Result<std::vector<Plan>, expr::RuleError> planned);

}  // namespace kovi::plan
