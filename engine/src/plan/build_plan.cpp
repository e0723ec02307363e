/*
 * Turns what a planning run left in its rule context into a Plan, and wraps a list of plans as an
 * operation's answer. build_plan reads the newest "plan" binding, reorders the chosen roles by the
 * entity's "role_order", and moves the "identity" and "config" values out of their bindings.
 * Because of that move, it runs once per run, before the caller drops those bindings.
 */
#include "plan/build_plan.h"

#include <functional>
#include <unordered_map>
#include <utility>

#include "expr/conversions.h"
#include "plan/resolve_use.h"
#include "plan/text_list.h"
#include "platform/text_hash.h"

namespace kovi::plan {

using json::Value;

namespace {

// The binding's value, taken out of it (a reference binding is copied).
Value take_binding(expr::RuleContext& ctx, std::string_view name) {
  expr::Binding* b = ctx.find_binding(name);
  if (b == nullptr) return Value();
  // A reference binding does not own its value, so it is copied rather than moved.
  if (b->ref != nullptr) return *b->ref;
  return std::move(b->owned);
}

using NameIndex = std::unordered_map<std::string_view, std::size_t, TextHash, std::equal_to<>>;

std::vector<PlanRole> in_role_order(std::vector<PlanRole> roles, const Value* entity, const Value& rules) {
  if (entity == nullptr) return roles;
  const Value& order = resolve_use(rules, entity->get("role_order"));
  if (!order.is_array()) return roles;
  // Positions first, moves last: the index refers to the roles' names.
  NameIndex by_name;
  // emplace does not overwrite, so a repeated role name keeps its first index.
  for (std::size_t i = 0; i < roles.size(); ++i) by_name.emplace(roles[i].name, i);
  std::vector<std::size_t> positions;
  positions.reserve(roles.size());
  std::vector<bool> placed(roles.size(), false);
  for (std::string_view name : text_views(order)) {
    auto it = by_name.find(name);
    // Unknown names and repeats are skipped. For example, role_order ["b", "x", "b"] with roles a,
    // b gives positions [1]; the loop below appends 0, giving b, a.
    if (it == by_name.end() || placed[it->second]) continue;
    placed[it->second] = true;
    positions.push_back(it->second);
  }
  for (std::size_t i = 0; i < roles.size(); ++i)
    if (!placed[i]) positions.push_back(i);
  std::vector<PlanRole> out;
  out.reserve(roles.size());
  // Each index is in positions exactly once, so each role is moved exactly once.
  for (std::size_t i : positions) out.push_back(std::move(roles[i]));
  return out;
}

}  // namespace

Plan build_plan(expr::RuleContext& ctx, std::string_view platform, std::string key, std::vector<PlanRole> roles,
                const Value* entity, const Value& rules) {
  const Value* planned = ctx.lookup_variable("plan");
  const Value& members = planned ? *planned : json::null_value();

  Plan plan;
  plan.platform = std::string(platform);
  plan.key = std::move(key);
  plan.roles = in_role_order(std::move(roles), entity, rules);
  plan.depends_on = text_list(members.get("depends_on"));
  // With no explicit depends_on, the roles' DP codes are used in role order, first occurrence
  // only.
  if (plan.depends_on.empty()) {
    NameIndex seen;
    for (const PlanRole& r : plan.roles)
      if (seen.emplace(r.role.code, 0).second) plan.depends_on.push_back(r.role.code);
  }
  const Value& slot = members.get("slot_kind");
  // A non-string slot_kind leaves the optional empty.
  if (slot.is_string()) plan.slot_kind = enum_names(json::Tag<SlotKind>{}).find(slot.as_string());
  plan.update_all = expr::truthy(members.get("update_all"));
  // The entity's update_all is consulted only when the plan binding did not already make it true.
  // Unused-DP plans pass no entity, so for them only the binding counts.
  if (!plan.update_all && entity != nullptr)
    plan.update_all = expr::truthy(resolve_use(rules, entity->get("update_all")));
  plan.identity = take_binding(ctx, "identity");
  plan.config = take_binding(ctx, "config");
  return plan;
}

Result<Value> plans_answer(Result<std::vector<Plan>, expr::RuleError> planned) {
  // A planning failure becomes an Invalid engine error; on success the plans are converted to one
  // JSON value.
  if (!planned.ok()) return expr::engine_error(std::move(planned).error(), ErrorKind::Invalid);
  return json::to_value(std::move(planned).value());
}

}  // namespace kovi::plan
