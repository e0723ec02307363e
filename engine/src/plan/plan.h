// The Plan record: one host entity of a device as planning decided it, with
// the DPs it uses under their role names. Planning produces plans, the host
// gets them from "classify" and "unused" and hands them back with "read",
// "write" and "on_update"; the driver keeps them in its bindings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "data/role.h"
#include "json/record.h"
#include "json/value.h"

namespace kovi::plan {

// How an entity's update slot works: none (re-read on change), an event
// entity, or a counter of reports of its first DP.
enum class SlotKind : std::uint8_t { Event, Delta };

constexpr auto enum_names(json::Tag<SlotKind>) { return json::enumeration<SlotKind>("enum SlotKind", "event", "delta"); }

struct PlanRole {
  std::string name;
  data::Role role;
};

struct Plan {
  std::string platform;
  std::string key;
  json::Value identity;
  std::vector<PlanRole> roles;  // in the plan's role order
  std::vector<std::string> depends_on;
  std::optional<SlotKind> slot_kind;
  bool update_all = false;
  json::Value config;
  json::Shell shell{};  // the object the plan was read from, for writing it back

  // The role of that name, or nullptr.
  const data::Role* role(std::string_view name) const noexcept;
};

// The Plan record, members in written order. Every member is required
// except "slot_kind", which may be absent or null (written as null) and is
// otherwise exactly "event" or "delta". "roles" is an object of Role
// records in the plan's role order. Unknown members are ignored; the array
// form lists the members in written order.
constexpr auto record_fields(json::Tag<Plan>) {
  using json::field;
  return json::record<Plan>(
      "struct Plan", json::kArrayForm, field("platform", &Plan::platform), field("key", &Plan::key),
      field("identity", &Plan::identity),
      field<json::MapCodec<&PlanRole::name, &PlanRole::role>>("roles", &Plan::roles),
      field("depends_on", &Plan::depends_on), field("slot_kind", &Plan::slot_kind, json::kOptional),
      field("update_all", &Plan::update_all), field("config", &Plan::config), json::shell(&Plan::shell));
}

// Reads a Plan with the record reasons.
Result<Plan> read_plan(const json::Value& v);

// The record's JSON form.
json::Value plan_value(const Plan& plan);

}  // namespace kovi::plan
