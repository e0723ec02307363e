/*
 * Applies a merged override block's property patches to an assembled descriptor and its bindings.
 * A "props" entry with "src" adds a property fed by a DP, appending a plan and binding the
 * property to that plan's index; any other entry edits, hides or makes read-only an existing
 * property. The first failure stops the run, then "device" members overwrite the descriptor's top
 * level and unused groups are pruned.
 */
#include "driver/overrides/property_overrides.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "data/dp_kind.h"
#include "data/json_text.h"
#include "data/role.h"
#include "expr/conversions.h"

namespace kovi::driver {

using json::Value;

namespace {

// Joins up to four pieces with one allocation, for override error texts such as "props.power.src:
// no dp switch_1".
std::string cat(std::string_view a, std::string_view b = {}, std::string_view c = {}, std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  return out.append(a).append(b).append(c).append(d);
}

void erase_binding(assembly::Assembly& a, std::string_view name) {
  std::erase_if(a.bindings, [&](const assembly::NamedBinding& b) { return b.name == name; });
}

// The host type a DP shows as when a patch does not choose one.
std::string_view natural_type(std::optional<data::DpKind> kind) {
  // A DP type that parses to no kind, or to any kind but these three, shows as plain text.
  if (!kind) return "text";
  switch (*kind) {
    case data::DpKind::Integer: return "number";
    case data::DpKind::Boolean: return "binary";
    case data::DpKind::Enum: return "select";
    default: return "text";
  }
}

// The role of a DP as its description gives it; a DP whose type names no
// kind is read as text.
data::Role dp_role(std::string_view code, const Value& spec, std::optional<data::DpKind> kind, const Value& device) {
  data::Role role;
  role.code = std::string(code);
  // An unparsed type is read as String, matching its natural "text"; the report type comes from
  // status_range only.
  role.kind = kind.value_or(data::DpKind::String);
  role.spec = data::json_text(spec.get("values"));
  role.report_type = device.get("status_range").get(code).get("report_type");
  return role;
}

void copy_if_set(Value& record, const Value& patch, std::string_view key) {
  const Value& v = patch.get(key);
  // A null value is not copied, so the key stays out of the new record.
  if (!v.is_null()) record.append(key, v);
}

// A property fed by the DP `src` names.
Status add_sourced_property(std::string_view name, const Value& patch, assembly::Assembly& a,
                            std::vector<plan::Plan>& plans, const Value& device) {
  const std::string_view code = patch.get("src").as_string();
  // status_range is searched first, but only membership in function decides writability below.
  const Value* spec = device.get("status_range").find(code);
  if (spec == nullptr) spec = device.get("function").find(code);
  if (spec == nullptr) return override_error(cat("props.", name, ".src: no dp ", code));

  const std::optional<data::DpKind> kind = data::parse_kind(spec->get("type").as_string());
  const std::string_view natural = natural_type(kind);
  const Value* given = patch.find("type");
  const std::string_view type = given ? given->as_string() : natural;
  // Only the DP's natural type, "text" or "trigger" may be chosen: for an Integer DP "number" or
  // "text" pass, "select" fails.
  if (type != "text" && type != "trigger" && type != natural) return override_error("property type does not fit dp");
  const bool trigger = type == "trigger";
  const bool dp_writable = device.get("function").find(code) != nullptr;
  const Value* rw = patch.find("rw");
  if ((trigger || (rw && expr::truthy(*rw))) && !dp_writable) return override_error("dp is not writable");
  // Without "rw" the property is writable exactly when the DP is in function; "rw": false makes it
  // read-only.
  const bool writable = rw ? expr::truthy(*rw) : dp_writable;

  data::Role role = dp_role(code, *spec, kind, device);
  Value record = Value::object(12);
  record.append("type", Value(type));
  record.append("src", Value(code));
  if (writable) record.append("rw", Value(true));
  // Bounds come from the patch where given, else from the summary of the DP's range; the patch's
  // unit wins over the spec's.
  if (type == "number") {
    const Value summary = data::summary(role);
    for (std::string_view key : {"min", "max", "step"}) {
      const Value* own = patch.find(key);
      record.append(key, own ? *own : summary.get(key));
    }
    if (expr::truthy(patch.get("unit")))
      record.append("unit", patch.get("unit"));
    else if (expr::truthy(spec->get("unit")))
      record.append("unit", spec->get("unit"));
  } else if (type == "select") {
    record.append("options", expr::truthy(patch.get("options")) ? patch.get("options") : data::range_values(role));
  }
  for (std::string_view key : {"role", "label", "class", "category", "series"}) copy_if_set(record, patch, key);
  if (trigger) record.append("send", patch.get("send"));

  plan::Plan p;
  p.platform = "override";
  p.key = std::string(code);
  p.identity = Value::object();
  // The plan is pushed before the binding, which refers to it by index plans.size() - 1.
  p.depends_on.emplace_back(code);
  p.config = Value::object();
  plans.push_back(std::move(p));

  a.descriptor.slot("props").set(name, std::move(record));
  assembly::Binding binding;
  binding.source = assembly::DpSource{plans.size() - 1, std::move(role), trigger, patch.get("send")};
  binding.writable = writable;
  a.put(name, std::move(binding));
  return done();
}

// A patch of a property the descriptor has.
Status patch_property(std::string_view name, const Value& patch, assembly::Assembly& a, const Value& rules) {
  Value& props = a.descriptor.slot("props");
  Value* record = props.find(name);
  if (record == nullptr) return override_error(cat("props.", name, ": no such property"));
  // Hiding drops record and binding and ignores the patch's other keys.
  if (expr::truthy(patch.get("hide"))) {
    props.erase(name);
    erase_binding(a, name);
    return done();
  }
  // Property records are objects; anything else has nothing to patch.
  if (!record->is_object()) return done();
  for (std::string_view key : {"label", "class", "category", "unit", "series", "role"}) {
    const Value* v = patch.find(key);
    if (v == nullptr) continue;
    // A null removes the key; a failing unit or series leaves earlier keys already changed.
    if (v->is_null()) {
      record->erase(key);
      continue;
    }
    if ((key == "unit" || key == "series") && record->get("type").as_string() != "number")
      return override_error(cat(key, " only applies to number"));
    record->set(key, *v);
  }
  const Value& rw = patch.get("rw");
  // Only an explicit false acts; a role listed in the pack's "rw_roles" is dropped with "rw".
  if (rw.is_bool() && !rw.as_bool()) {
    const std::string_view type = record->get("type").as_string();
    if (type == "trigger" || type == "event") return override_error("trigger/event cannot be made read only");
    record->erase("rw");
    const Value& role = record->get("role");
    if (role.is_string())
      for (const Value& r : rules.get("rw_roles").items())
        if (r.is_string() && r.as_string() == role.as_string()) {
          record->erase("role");
          break;
        }
  }
  return done();
}

// Only the groups some property still belongs to remain, in their order.
void prune_groups(Value& descriptor) {
  Value* groups = descriptor.find("groups");
  if (groups == nullptr || !groups->is_object()) return;
  const Value& props = descriptor.get("props");
  auto used = [&](std::string_view group) {
    for (const json::Member& p : props.members())
      if (const Value& g = p.value.get("group"); g.is_string() && g.as_string() == group) return true;
    return false;
  };
  Value kept = Value::object(groups->size());
  for (json::Member& g : groups->members())
    if (used(g.key())) kept.append(g.key(), std::move(g.value));
  // With no group left, "groups" is removed rather than left empty.
  if (kept.empty())
    descriptor.erase("groups");
  else
    *groups = std::move(kept);
}

}  // namespace

Status apply_property_overrides(const Value& block, assembly::Assembly& assembly, std::vector<plan::Plan>& plans,
                                const Value& device, const Value& rules) {
  if (!assembly.descriptor.is_object()) assembly.descriptor = Value::object();
  if (Value& props = assembly.descriptor.slot("props"); !props.is_object()) props = Value::object();
  for (const json::Member& m : block.get("props").members()) {
    const std::string_view name = m.key();
    if (name == "available") return override_error("props.available cannot be overridden");
    // The presence of "src" alone picks the path; without it the property must already exist.
    Status s = m.value.find("src") ? add_sourced_property(name, m.value, assembly, plans, device)
                                   : patch_property(name, m.value, assembly, rules);
    if (!s.ok()) return s;
  }
  for (const json::Member& m : block.get("device").members()) {
    if (m.value.is_null())
      assembly.descriptor.erase(m.key());
    else
      assembly.descriptor.set(m.key(), m.value);
  }
  // Pruning runs last, so it sees hidden properties and any "groups" the device section wrote.
  prune_groups(assembly.descriptor);
  return done();
}

}  // namespace kovi::driver
