/*
 * Writes a value into a rule context binding along a path of member names, creating objects as
 * needed. A single segment rebinds the whole value; longer paths change the binding's value in
 * place.
 */
#include "plan/assign_path.h"

#include <string>
#include <utility>

namespace kovi::plan {

using json::Value;

expr::RuleStatus assign_path(expr::RuleContext& ctx, std::span<const std::string_view> path, Value value) {
  if (path.empty()) return expr::rule_error(kEmptyAssignmentPath);
  expr::Binding* target = ctx.find_binding(path[0]);
  if (target == nullptr) return expr::rule_error(kUnknownAssignmentTarget + std::string(path[0]));
  if (path.size() == 1) {
    target->owned = std::move(value);
    target->ref = nullptr;
    return expr::rule_ok();
  }
  Value* slot = ctx.lookup_mutable(path[0]);
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    if (!slot->is_object()) *slot = Value::object();
    slot = &slot->slot(path[i]);
  }
  if (!slot->is_object()) *slot = Value::object();
  // A null value erases the member rather than storing null, so assigning null removes it.
  if (value.is_null())
    slot->erase(path.back());
  else
    slot->set(path.back(), std::move(value));
  return expr::rule_ok();
}

}  // namespace kovi::plan
