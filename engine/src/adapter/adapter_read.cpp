/*
 * Reads a device report into host values keyed by DP code. The entry for each reported DP is found
 * by id, and its converter reads the value. Null values are settled first by the converter's null
 * rule. String results are then aliased, inverted by the code's remap and checked against the
 * code's enum range. Any DP that fails a step is left out. config_default gives the host value
 * that an entry config implies when the device reports none.
 */
#include "adapter/adapter_read.h"

#include <string>

#include "adapter/remaps.h"
#include "data/json_text.h"
#include "platform/ascii.h"

namespace kovi::adapter {

ReadOutcome strategy_read(const Converter* converter, const Value& raw, const Value& config, const Value& rules) {
  // A converter the engine does not know passes the raw value through unchanged.
  if (converter == nullptr) return Value(raw);
  if (raw.is_null()) {
    switch (converter->null_read) {
      case NullRead::Runs: break;
      case NullRead::GivesNull: return Value();
      case NullRead::GivesEmpty: return Value("");
    }
  }
  return converter->read(raw, config, rules);
}

ReadOutcome strategy_read(std::string_view name, const Value& raw, const Value& config, const Value& rules) {
  return strategy_read(find_converter(name), raw, config, rules);
}

Value adapter_read(const Adapter& adapter, const Value& report, const Value& rules) {
  if (!report.is_object()) return Value::object();
  Value out = Value::object(report.size());
  const Value& entries = adapter.entries();
  const Value& remaps = adapter.remaps();
  const Value& enum_ranges = adapter.enum_ranges();
  for (const json::Member& dp : report.members()) {
    std::size_t at = entries.index_of(dp.key());
    if (at == Value::npos) continue;
    EntryRef e = adapter.entry_at(at);
    ReadOutcome r = strategy_read(e.converter, dp.value, e.config, rules);
    // A reader failure drops only this DP; the rest of the report is still read.
    if (!r) continue;
    Value v = std::move(r).value();

    const Value& remap = remaps.get(e.code);
    // Aliasing applies only to strings and runs before inversion.
    if (v.is_string()) {
      const Value& alias = remap.get("alias");
      if (const Value* to = alias.find(v.as_string())) v = *to;
    }
    v = invert_by(remap, std::move(v));

    if (const Value* allowed = enum_ranges.find(e.code)) {
      // An enum range that is not an array rejects every value of that code.
      if (!allowed->is_array()) continue;
      bool found = false;
      for (const Value& a : allowed->items())
        if (json::same(a, v)) {
          found = true;
          break;
        }
      if (!found) continue;
    }
    out.set(e.code, std::move(v));
  }
  return out;
}

// The type is compared case-insensitively. For an enum, the default is the first element of the
// "range" in "valueDesc" (null if the range is empty). For a boolean it is false, for an integer
// the "min" in "valueDesc", and for anything else it is "".
Value config_default(const Value& config) {
  const std::string_view type = config.get("valueType").as_string();
  if (ascii_iequal(type, "enum")) {
    Value desc = data::json_text(config.get("valueDesc"));
    auto range = desc.get("range").items();
    return range.empty() ? Value() : range[0];
  }
  if (ascii_iequal(type, "boolean")) return Value(false);
  if (ascii_iequal(type, "integer")) return data::json_text(config.get("valueDesc")).get("min");
  return Value("");
}

}  // namespace kovi::adapter
