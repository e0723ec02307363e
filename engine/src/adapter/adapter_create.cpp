/*
 * Builds a new adapter from a device description, a DP map and a rule pack. Each member of
 * "local_strategy" that yields a status code becomes an entry under its own key. A converter that
 * the pack's "strategies" do not list is noted in "unsupported" and replaced by "default". DP map
 * ids with no entry yet are appended after those entries, and enumeration DPs of "status_range"
 * give their allowed ranges. The finished record then goes through Adapter::read, so the created
 * adapter passes the same entry check as a stored one.
 */
#include "adapter/adapter_create.h"

#include <string>

#include "base/internal_fault.h"
#include "data/dp_kind.h"
#include "data/json_text.h"
#include "expr/conversions.h"

namespace kovi::adapter {

namespace {

bool pack_lists(const Value& strategies, std::string_view name) {
  for (const Value& s : strategies.items())
    if (s.is_string() && s.as_string() == name) return true;
  return false;
}

Value entry(std::string_view code, std::string_view converter, Value config) {
  Value e = Value::array(3);
  e.push_back(Value(code));
  e.push_back(Value(converter));
  e.push_back(std::move(config));
  return e;
}

}  // namespace

std::string strategy_status_code(const Value& strategy) {
  Value format = data::json_text(strategy.get("config_item").get("statusFormat"));
  // The last key of "statusFormat" is the code: for {"a": ..., "b": ...} the code is "b". An empty
  // or non-object format falls back to "status_code".
  if (format.is_object() && !format.empty()) return std::string(format.members().back().key());
  return std::string(strategy.get("status_code").as_string());
}

Adapter adapter_create(const Value& description, const Value& dpmap, const Value& rules) {
  const Value& strategies = rules.get("strategies");
  Value entries = Value::object();
  Value unsupported = Value::object();
  Value enum_ranges = Value::object();

  for (const json::Member& m : description.get("local_strategy").members()) {
    std::string code = strategy_status_code(m.value);
    // A strategy with no code cannot be reached by code, so it gets no entry.
    if (code.empty()) continue;
    const Value& convert = m.value.get("value_convert");
    // A falsy "value_convert" (as expr::truthy judges it) means the plain "default" converter.
    std::string_view name = !expr::truthy(convert) ? std::string_view("default") : convert.as_string();
    if (!pack_lists(strategies, name)) {
      // The requested name is kept here before the entry falls back to "default".
      unsupported.set(m.key(), Value(name));
      name = "default";
    }
    entries.set(m.key(), entry(code, name, m.value.get("config_item")));
  }

  // Ids already set from a strategy keep that entry; the others get "default" with an empty
  // config, after all strategy entries in entry order.
  for (const json::Member& m : dpmap.members())
    if (entries.find(m.key()) == nullptr) entries.append(m.key(), entry(m.value.as_string(), "default", Value::object()));

  for (const json::Member& m : description.get("status_range").members()) {
    if (data::parse_kind(m.value.get("type").as_string()) != data::DpKind::Enum) continue;
    enum_ranges.set(m.key(), data::json_text(m.value.get("values")).get("range"));
  }

  Value record = Value::object(4);
  record.append("entries", std::move(entries));
  record.append("enum_ranges", std::move(enum_ranges));
  record.append("unsupported", std::move(unsupported));
  record.append("remaps", Value::object());
  // A record built here that fails the read check is an engine fault, not bad input, so it throws.
  auto adapter = Adapter::read(std::move(record));
  if (!adapter) throw InternalFault("created adapter does not read: " + adapter.error().message);
  return std::move(adapter).value();
}

}  // namespace kovi::adapter
