/*
 * Looks up or builds one plan's shared state for a step. On a miss it decodes the plan's shared
 * values, evaluates the entity state against them, and stores the entry only if evaluation
 * succeeds.
 */
#include "assembly/plan_state_cache.h"

#include "entity/entity_state.h"

namespace kovi::assembly {

Result<const PlanState*, expr::RuleError> PlanStateCache::get(std::uint64_t index, const plan::Plan& plan,
                                                               double total, const json::Value& codes,
                                                               const json::Value& rules) {
  std::uint64_t bits;
  // The key uses the total's bit pattern, not the double itself, so 0.0 and -0.0 get separate
  // entries and a NaN total still finds its own entry.
  std::memcpy(&bits, &total, sizeof bits);
  auto key = std::make_pair(index, bits);
  if (auto it = entries_.find(key); it != entries_.end()) return static_cast<const PlanState*>(it->second.get());

  auto entry = std::make_unique<PlanState>();
  entry->shared = entity::plan_values(plan, codes);
  entity::PlanEnv ctx(plan, codes, rules, entry->shared);
  expr::Eval state = entity::state_in(ctx, plan, rules, total);
  // The count goes up before the failure check, so a failed evaluation counts too, even though
  // nothing is stored.
  ++evaluations_;
  if (!state) return std::move(state).error();
  entry->state = std::move(state).value();
  const PlanState* out = entry.get();
  entries_.emplace(key, std::move(entry));
  return out;
}

}  // namespace kovi::assembly
