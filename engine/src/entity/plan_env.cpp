/*
 * Builds the variable bindings that a planned entity's rule expressions are evaluated against.
 * Both constructors point the context's function table at the pack's "functions" member and share
 * bind_plan for the bindings held by reference. They differ only in where "roles" and "values"
 * come from: computed here and owned by the context, or taken by reference from one PlanValues
 * that plan_values built for several contexts.
 */
#include "entity/plan_env.h"

#include "data/role.h"

namespace kovi::entity {

using json::Value;

const Value* entity_of(const plan::Plan& plan, const Value& rules) noexcept {
  return rules.get("entities").find(plan.platform);
}

PlanValues plan_values(const plan::Plan& plan, const Value& status) {
  PlanValues out{Value::object(plan.roles.size()), Value::object(plan.roles.size())};
  for (const plan::PlanRole& r : plan.roles) {
    out.roles.set(r.name, data::summary(r.role));
    out.values.set(r.name, data::decode(r.role, status));
  }
  return out;
}

void PlanEnv::bind_plan(const plan::Plan& plan, const Value& status, const Value& rules) {
  const Value* entity = entity_of(plan, rules);
  bind_ref("rules", rules);
  // With no definition for the platform, "entity" is still bound, to the shared null, so the
  // variable always exists and path reads on it select nothing.
  bind_ref("entity", entity ? *entity : json::null_value());
  bind_ref("status", status);
  bind("key", Value(plan.key));
  bind_ref("identity", plan.identity);
  bind_ref("config", plan.config);
}

PlanEnv::PlanEnv(const plan::Plan& plan, const Value& status, const Value& rules)
    : expr::RuleContext(&rules.get("functions")) {
  bind_plan(plan, status, rules);
  PlanValues own = plan_values(plan, status);
  bind("roles", std::move(own.roles));
  bind("values", std::move(own.values));
}

PlanEnv::PlanEnv(const plan::Plan& plan, const Value& status, const Value& rules, const PlanValues& shared)
    : expr::RuleContext(&rules.get("functions")) {
  bind_plan(plan, status, rules);
  bind_ref("roles", shared.roles);
  bind_ref("values", shared.values);
}

}  // namespace kovi::entity
