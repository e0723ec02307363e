/*
 * Evaluates an entity's "state" section from the rule pack in a plan context: "total" first, then
 * each "bind" member in order, then the "fields" into a new object. read_state builds its own
 * PlanEnv, while state_in works in the caller's context, scoping its bindings and renewing budgets
 * so the context can be reused. event_of has overloads for string and string_view change lists; it
 * computes the state with total 0 only when the plan's first dependency changed, and returns the
 * state's truthy "event".
 */
#include "entity/entity_state.h"

#include <algorithm>

#include "entity/plan_env.h"
#include "expr/conversions.h"
#include "expr/evaluate.h"
#include "plan/resolve_use.h"

namespace kovi::entity {

using json::Value;

namespace {

// Bind members are bound one at a time, so each sees the earlier ones. The first failing
// expression ends the computation, and the partial object is discarded.
expr::Eval compute_state(PlanEnv& ctx, const Value& state, double total) {
  ctx.bind("total", Value(total));
  for (const json::Member& m : state.get("bind").members()) {
    expr::Eval v = expr::evaluate(ctx, m.value);
    if (!v) return std::move(v).error();
    ctx.bind(m.key(), std::move(v).value());
  }
  const Value& fields = state.get("fields");
  Value out = Value::object(fields.size());
  // Field names are the keys of one object, so each is new.
  for (const json::Member& m : fields.members()) {
    expr::Eval v = expr::evaluate(ctx, m.value);
    if (!v) return std::move(v).error();
    out.append(m.key(), std::move(v).value());
  }
  return out;
}

}  // namespace

// Without an entity definition the state is {} and nothing is evaluated.
expr::Eval read_state(const plan::Plan& plan, const Value& status, const Value& rules, double total) {
  const Value* entity = entity_of(plan, rules);
  if (entity == nullptr) return Value::object();
  PlanEnv ctx(plan, status, rules);
  return compute_state(ctx, plan::resolve_use(rules, entity->get("state")), total);
}

expr::Eval state_in(PlanEnv& ctx, const plan::Plan& plan, const Value& rules, double total) {
  const Value* entity = entity_of(plan, rules);
  if (entity == nullptr) return Value::object();
  // The lambda ends the BindingScope before renew_budgets, so "total" and the bind names are gone
  // afterwards. The state is returned even when it failed.
  expr::Eval state = [&] {
    expr::BindingScope scope(ctx);
    return compute_state(ctx, plan::resolve_use(rules, entity->get("state")), total);
  }();
  ctx.renew_budgets();
  return state;
}

namespace {

template <typename Code>
EventResult event_in(const plan::Plan& plan, const Value& status, std::span<const Code> changed,
                     const Value& rules) {
  // Evaluation is skipped when the first dependency did not change. With depends_on ["switch_1",
  // "x"] and changed ["x"], there is no event and no state is read.
  if (plan.depends_on.empty()) return std::optional<Value>();
  const std::string& first = plan.depends_on.front();
  if (std::find(changed.begin(), changed.end(), first) == changed.end()) return std::optional<Value>();
  expr::Eval state = read_state(plan, status, rules, 0.0);
  if (!state) return std::move(state).error();
  Value* event = state->find("event");
  // A missing "event" member and a non-truthy one both mean no event.
  if (event == nullptr || !expr::truthy(*event)) return std::optional<Value>();
  return std::optional<Value>(std::move(*event));
}

}  // namespace

EventResult event_of(const plan::Plan& plan, const Value& status, std::span<const std::string_view> changed,
                     const Value& rules) {
  return event_in(plan, status, changed, rules);
}

EventResult event_of(const plan::Plan& plan, const Value& status, std::span<const std::string> changed,
                     const Value& rules) {
  return event_in(plan, status, changed, rules);
}

}  // namespace kovi::entity
