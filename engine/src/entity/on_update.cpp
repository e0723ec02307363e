/*
 * Decides, for one plan and one status update, the new slot, whether the entity's state should be
 * written, and the event to fire, returned as {"slot", "write_state", "fire"}. A null change list
 * always writes. Plans without a slot kind write when plan_changed finds a dependency among the
 * changes. Delta plans count through count_delta on the slot's "total" and "last_ts", and every
 * other slot kind goes through event_of.
 */
#include "entity/on_update.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "entity/entity_state.h"
#include "entity/update_slot.h"
#include "expr/conversions.h"
#include "json/record.h"
#include "plan/text_list.h"

namespace kovi::entity {

using json::Value;

namespace {

// The counter of a delta plan after one update: true when the report
// counted, and then the slot takes the new "total" and "last_ts".
Result<bool> update_delta(const plan::Plan& plan, std::span<const std::string_view> changed, Value& slot,
                          const Value& status, const Value& timestamps) {
  // A plan without dependencies never counts, and the slot is left as given.
  if (plan.depends_on.empty()) return false;
  // The slot must be able to take "total" and "last_ts".
  if (!slot.is_object() && !slot.is_null())
    return request_error("slot: " + json::invalid_type(slot, json::kExpectMap));
  const std::string& first = plan.depends_on.front();
  // The report counts only when the first dependency is among the changed codes; its status value
  // and its timestamp are passed.
  SlotRecord record{expr::to_number(slot.get("total")), slot.get("last_ts")};
  bool counted = std::find(changed.begin(), changed.end(), first) != changed.end();
  Result<bool> fired = count_delta(record, status.get(first), timestamps.get(first), counted);
  // The record is local, so on a failure or a report that does not fire, the slot stays exactly as
  // given.
  if (!fired.ok() || !fired.value()) return fired;
  slot.set("total", Value(record.total));
  slot.set("last_ts", std::move(record.last_ts));
  return true;
}

Value update_result(Value slot, bool write_state, Value fire) {
  Value out = Value::object(3);
  out.append("slot", std::move(slot));
  out.append("write_state", Value(write_state));
  out.append("fire", std::move(fire));
  return out;
}

}  // namespace

Result<Value> on_update(const plan::Plan& plan, Value slot, const Value& changed_codes, const Value& status,
                        const Value& timestamps, const Value& rules) {
  // A null change list writes the state, keeps the slot and fires nothing.
  if (changed_codes.is_null()) return update_result(std::move(slot), true, Value());

  std::vector<std::string_view> changed = plan::text_views(changed_codes);
  if (!plan.slot_kind) return update_result(std::move(slot), plan_changed(plan, changed), Value());

  if (*plan.slot_kind == plan::SlotKind::Delta) {
    Result<bool> fired = update_delta(plan, changed, slot, status, timestamps);
    if (!fired.ok()) return std::move(fired).error();
    return update_result(std::move(slot), fired.value(), Value());
  }

  // An event failure becomes Invalid with its message. When the first dependency changed and the
  // state is {"event": "single"}, the result has write_state true and fire "single".
  EventResult event = event_of(plan, status, changed, rules);
  if (!event.ok()) return invalid_error(std::move(event).error().message);
  bool fires = event->has_value();
  return update_result(std::move(slot), fires, fires ? std::move(**event) : Value());
}

}  // namespace kovi::entity
