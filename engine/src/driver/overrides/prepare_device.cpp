#include "driver/overrides/prepare_device.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapter/adapter_create.h"
#include "data/apply_quirk.h"
#include "data/device_identity.h"
#include "data/dp_kind.h"
#include "data/json_text.h"
#include "data/map_initial_status.h"
#include "data/normalise_description.h"
#include "expr/conversions.h"
#include "rules/overrides/override_block.h"
#include "rules/overrides/validate_overrides.h"

namespace kovi::driver {

using json::Value;

namespace {

constexpr std::string_view kDpLists[] = {"function", "status_range", "status"};

// The override block the collection holds under `key`: the pack's block
// refined by the host's for the same key (two objects merge member by
// member, otherwise the host's replaces it). Only the two blocks a device
// can use are ever built, so the pack's section is never copied whole.
std::optional<Value> collected_block(const Value& rules, const Value& host, std::string_view key) {
  const Value& pack_section = rules.get("overrides");
  const Value* pack = pack_section.is_object() ? pack_section.find(key) : nullptr;
  const Value* own = host.find(key);
  if (own == nullptr) return pack ? std::optional<Value>(*pack) : std::nullopt;
  if (pack == nullptr || !pack->is_object() || !own->is_object()) return *own;
  Value merged = *pack;
  json::deep_merge(merged, *own);
  return merged;
}

// The DP lookup by id: the DP map, with the code each local strategy
// reports where it has one.
Value code_lookup(const Value& dpmap, const Value& device) {
  Value lookup = dpmap;
  for (const json::Member& m : device.get("local_strategy").members()) {
    std::string code = adapter::strategy_status_code(m.value);
    if (!code.empty()) lookup.set(m.key(), Value(std::move(code)));
  }
  return lookup;
}

// The DP definitions of the block: a definition without "type" renames the
// DP with that id, one with "type" defines it as a quirk would.
Status apply_dp_definitions(const Value& definitions, Value& device, Value& dpmap, const Value& lookup) {
  for (const json::Member& m : definitions.members()) {
    const std::string_view id = m.key();
    const Value& def = m.value;
    const Value& code_value = def.get("code");
    const Value code = code_value.is_string() ? code_value : Value("");
    if (def.find("type") == nullptr) {
      const Value& old = lookup.get(id);
      if (!old.is_string() || old.as_string().empty())
        return override_error("dp." + std::string(id) + ": no dp " + std::string(id) + " to rename");
      const std::string old_code(old.as_string());
      for (std::string_view name : kDpLists) {
        Value& list = device.slot(name);
        Value* dp = list.find(old_code);
        if (dp == nullptr) continue;
        Value moved = std::move(*dp);
        list.erase(old_code);
        list.set(code.as_string(), std::move(moved));
      }
      for (json::Member& entry : dpmap.members())
        if (entry.value.as_string() == old_code && entry.value.is_string()) entry.value = code;
      continue;
    }
    Value op = Value::object(7);
    op.append("op", Value("DefineDp"));
    op.append("dpid", Value(id));
    op.append("code", code);
    op.append("type", def.get("type"));
    const Value* mode = def.find("mode");
    op.append("mode", mode ? *mode : Value("RW"));
    const Value* values = def.find("values");
    op.append("values", values ? *values : Value::object());
    op.append("report_type", def.get("report_type"));
    Value quirk = Value::object(1);
    quirk.append("ops", Value::array(1)).push_back(std::move(op));
    data::apply_quirk(device, dpmap, quirk);
  }
  return done();
}

// Replaces every string element of an Enum DP's range that the alias
// names; the values are written back as a JSON value.
void alias_range(Value* dp, const Value& alias) {
  if (dp == nullptr || !dp->is_object()) return;
  if (data::parse_kind(dp->get("type").as_string()) != data::DpKind::Enum) return;
  Value values = data::json_text(dp->get("values"));
  if (!values.is_object()) return;
  if (Value* range = values.find("range"))
    for (Value& v : range->items())
      if (const Value* shown = v.is_string() ? alias.find(v.as_string()) : nullptr) v = *shown;
  dp->set("values", std::move(values));
}

// Value aliases of the block's "remap": the shown texts replace the raw
// ones in Enum ranges and in the initial status.
void apply_aliases(const Value& remaps, Value& device) {
  for (const json::Member& m : remaps.members()) {
    const Value& alias = m.value.get("alias");
    if (!alias.is_object()) continue;
    alias_range(device.slot("function").find(m.key()), alias);
    alias_range(device.slot("status_range").find(m.key()), alias);
    if (Value* status = device.slot("status").find(m.key()); status && status->is_string())
      if (const Value* shown = alias.find(status->as_string())) *status = *shown;
  }
}

// Removals: each code leaves the DP lists and the DP map; the map's other
// entries keep their order.
void apply_removals(const Value& remove, Value& device, Value& dpmap) {
  auto remove_code = [&](std::string_view code) {
    for (std::string_view name : kDpLists) device.slot(name).erase(code);
    bool mapped = false;
    for (const json::Member& entry : dpmap.members()) mapped = mapped || entry.value.as_string() == code;
    if (!mapped) return;
    Value kept = Value::object(dpmap.size());
    for (json::Member& entry : dpmap.members())
      if (!(entry.value.is_string() && entry.value.as_string() == code)) kept.append(entry.key(), std::move(entry.value));
    dpmap = std::move(kept);
  };
  if (remove.is_string()) {
    remove_code(remove.as_string());
    return;
  }
  for (const Value& code : remove.items())
    if (code.is_string()) remove_code(code.as_string());
}

}  // namespace

Result<PreparedDevice> prepare_device(const Value& device, const DriverOptions& options, const Value& rules) {
  if (!device.is_object()) return device_error("device needs id");
  PreparedDevice out;
  Value& d = out.device;
  d = device;
  data::normalise_description(d);

  const std::string_view product = d.get("product_id").as_string();
  const Value& quirk = options.use_quirks ? rules.get("quirks").get(product) : json::null_value();
  out.dpmap = Value::object();
  data::apply_quirk(d, out.dpmap, quirk);
  data::map_initial_status(d.slot("status"), quirk);
  out.identity = data::device_identity(d, quirk, rules);

  json::deep_merge(out.dpmap, options.dpmap);
  out.lookup = code_lookup(out.dpmap, d);

  if (auto failure = overrides::validate_overrides(options.overrides, rules)) return override_error(std::move(*failure));
  out.block = Value::object();
  for (std::string_view key : {d.get("product_id").as_string(), d.get("id").as_string()}) {
    std::optional<Value> block = collected_block(rules, options.overrides, key);
    if (!block || block->is_null()) continue;
    if (auto failure = overrides::validate_override_block(*block, rules, false))
      return override_error(std::move(*failure));
    json::deep_merge(out.block, std::move(*block));
  }
  if (auto failure = overrides::validate_override_block(out.block, rules, true))
    return override_error(std::move(*failure));

  const Value& b = out.block;
  if (expr::truthy(b.get("category"))) d.set("category", b.get("category"));
  if (Status s = apply_dp_definitions(b.get("dp"), d, out.dpmap, out.lookup); !s.ok()) return s.error();
  apply_aliases(b.get("remap"), d);
  apply_removals(b.get("remove"), d, out.dpmap);
  return out;
}

}  // namespace kovi::driver
