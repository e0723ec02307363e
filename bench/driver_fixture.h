// The device and rule pack the driver benchmarks share: a 40-DP curtain
// module as the cloud describes it (two curtains with a position and a
// motor command each, then switches, dimmers, modes and read-only
// sensors, every DP with its name and value specification), a pack that
// plans its entities with property records as hosts want them, and the
// host options that create its driver with device settings and a
// declarative converter. The DP count is a parameter (at least 5: the two
// curtains and a switch), for modules of other sizes built the same way.
#pragma once

#include <string>

#include "bench_support.h"
#include "json/value.h"
#include "json/writer.h"

namespace kovi_bench {

using kovi::json::Value;

constexpr int kDps = 40;

struct DpKind {
  const char* type;
  const char* values;  // as the cloud sends it: JSON text
  const char* platform;
};
constexpr DpKind kKinds[] = {
    {"Boolean", "{}", "switch"},
    {"Integer", R"({\"unit\":\"%\",\"min\":10,\"max\":1000,\"scale\":1,\"step\":1})", "number"},
    {"Enum", R"({\"range\":[\"white\",\"colour\",\"scene\",\"music\"]})", "select"},
    {"Integer", R"({\"unit\":\"°C\",\"min\":-400,\"max\":1200,\"scale\":1,\"step\":1})", "sensor"},
};

// The device: two curtains, then DPs of the four kinds in turn, `dps` in
// all.
inline Value device(int dps = kDps) {
  std::string function, status_range, status;
  auto append = [](std::string& members, const std::string& name, const std::string& value) {
    if (!members.empty()) members += ',';
    members += '"';
    members += name;
    members += "\":";
    members += value;
  };
  auto add = [&](const std::string& code, int id, const char* type, const std::string& values, const char* name,
                 bool writable, const std::string& current) {
    std::string dp = R"({"code":")" + code + R"(","dp_id":)" + std::to_string(id) + R"(,"type":")" + type +
                     R"(","values":")" + values + R"(","name":")" + name + R"(","desc":""})";
    if (writable) append(function, code, dp);
    append(status_range, code, dp);
    append(status, code, current);
  };
  for (int c = 1; c <= 2; ++c) {
    std::string n = std::to_string(c);
    add("percent_control_" + n, 2 * c - 1, "Integer", R"({\"unit\":\"%\",\"min\":0,\"max\":100,\"scale\":0,\"step\":1})",
        "Curtain position", true, "40");
    add("control_" + n, 2 * c, "Enum", R"({\"range\":[\"open\",\"stop\",\"close\"]})", "Curtain control", true,
        "\"stop\"");
  }
  for (int i = 4; i < dps; ++i) {
    const DpKind& k = kKinds[i % 4];
    const std::string current = i % 4 == 0 ? "true" : i % 4 == 2 ? "\"white\"" : std::to_string(i * 10);
    add("dp_" + std::to_string(i), i + 1, k.type, k.values, "Function", i % 4 != 3, current);
  }
  return parse(R"({"id":"bf3c2a6e9d5f1b7a04cd","name":"Living room curtain and lights","category":"cl",)"
               R"("product_id":"q3kmwz8a","product_name":"Curtain module Q3","uuid":"7a21c0de55f4",)"
               R"("ip":"192.168.1.41","online":true,"local_key":"b2c6d0e4f8a1c3e5",)"
               R"("function":{)" + function + R"(},"status_range":{)" + status_range + R"(},"status":{)" + status + "}}");
}

// One entity per DP kind, and a curtain entity with its cover; the
// switches are planned over DPs 4 to `dps` - 1.
inline Value pack(int dps = kDps) {
  return parse(R"({
    "version": 1,
    "platforms": {
      "cover_1": {"table": "covers", "categories": {"cl": {"key": "curtain_1", "n": "1"}}},
      "cover_2": {"table": "covers", "categories": {"cl": {"key": "curtain_2", "n": "2"}}},
      "switch": {"table": "switches", "categories": {"cl": {"key": "switch", "type": "Boolean"}}},
      "number": {"table": "numbers", "categories": {"cl": {"key": "number", "type": "Integer"}}},
      "select": {"table": "selects", "categories": {"cl": {"key": "select", "type": "Enum"}}},
      "sensor": {"table": "sensors", "categories": {"cl": {"key": "sensor", "type": "Integer"}}}
    },
    "entities": {
      "cover_1": {
        "composite": true, "kind": "curtain",
        "cover": {"position": ["percent_control_1"], "target": "", "instruction": "control_1", "tilt": "", "words": ["curtain"]},
        "variants": {"$use": "curtain_variants"}, "state": {"$use": "curtain_state"},
        "layout": {"$use": "curtain_layout"}, "actions": {"$use": "curtain_actions"}
      },
      "cover_2": {
        "composite": true, "kind": "curtain",
        "cover": {"position": ["percent_control_2"], "target": "", "instruction": "control_2", "tilt": "", "words": ["curtain"]},
        "variants": {"$use": "curtain_variants"}, "state": {"$use": "curtain_state"},
        "layout": {"$use": "curtain_layout"}, "actions": {"$use": "curtain_actions"}
      },
      "switch": {"variants": [{"each": {"op": "range", "args": [4, )" + std::to_string(dps) + R"(]}, "as": "i", "variants": [{"steps": [
          {"role": "on", "codes": {"op": "str_concat", "args": ["dp_", {"op": "get", "path": "i"}]}, "types": ["Boolean"], "required": true}]}]}],
        "layout": [{"name": "Power", "definition": {"type": "binary", "label": "Power", "icon": "mdi:power", "category": null}, "read": {"op": "get", "path": "values.on"}}]},
      "number": {"variants": [{"steps": [{"role": "level", "codes": "dp_5", "types": ["Integer"], "required": true}]}],
        "layout": [{"name": "Brightness", "definition": {"type": "number", "label": "Brightness", "unit": "%",
          "min": {"op": "get", "path": "roles.level.min"}, "max": {"op": "get", "path": "roles.level.max"},
          "step": {"op": "get", "path": "roles.level.step"}, "icon": "mdi:brightness-6"}, "read": {"op": "get", "path": "values.level"}}]},
      "select": {"variants": [{"steps": [{"role": "mode", "codes": "dp_6", "types": ["Enum"], "required": true}]}],
        "layout": [{"name": "Mode", "definition": {"type": "select", "label": "Mode", "options": {"op": "get", "path": "roles.mode.range"},
          "icon": "mdi:palette", "category": "config"}, "read": {"op": "get", "path": "values.mode"}}]},
      "sensor": {"variants": [{"steps": [{"role": "value", "codes": "dp_7", "types": ["Integer"], "required": true}]}],
        "layout": [{"name": "Temperature", "definition": {"type": "number", "label": "Temperature", "unit": "°C",
          "device_class": "temperature", "state_class": "measurement", "category": "diagnostic"}, "read": {"op": "get", "path": "values.value"}}]}
    },
    "unused": {"role": "value", "variants": [
      {"when": {"op": "eq", "args": [{"op": "get", "path": "kind"}, "Boolean"]}, "platform": "switch", "steps": []},
      {"when": {"op": "eq", "args": [{"op": "get", "path": "kind"}, "Integer"]}, "platform": "number", "steps": []},
      {"when": true, "platform": "select", "steps": []}]},
    "layout_common": {"group": null, "available_when": "available"},
    "templates": {
      "curtain_variants": [{"steps": [
        {"role": "position", "codes": {"op": "str_concat", "args": ["percent_control_", {"op": "get", "path": "desc.n"}]}, "types": ["Integer"], "required": true},
        {"role": "control", "codes": {"op": "str_concat", "args": ["control_", {"op": "get", "path": "desc.n"}]}, "types": ["Enum"]},
        {"set": "identity.device_class", "value": "curtain"}]}],
      "curtain_state": {"fields": {"position": {"op": "get", "path": "values.position"}}},
      "curtain_layout": [{"name": "Position", "definition": {"type": "number", "label": "Position", "unit": "%", "min": 0, "max": 100,
                                                              "step": 1, "icon": "mdi:curtains", "device_class": "curtain"},
                          "read": {"op": "get", "path": "state.position"}, "write": {"action": "move"}}],
      "curtain_actions": {"move": [{"command": {"role": "position", "value": {"op": "get", "path": "args"}}}]}
    },
    "functions": {}, "quirks": {}, "units": {}, "host_units": {},
    "maps": {"curtain": {"open": "open", "close": "close", "stop": "stop"}}, "features": {}, "constants": {},
    "cover_defaults": {"invert_position": false, "invert_control": false, "settle": 20, "state_source": "inferred"},
    "cover_switches": {"invert_position": "Invert position", "invert_control": "Invert motor", "state_source": "Motion from"},
    "motion_property": {"type": "select", "options": ["open", "closed", "opening", "closing", "stopped"], "label": "Motion",
                        "icon": "mdi:curtains", "category": null},
    "strategies": []
  })");
}


// The DP map the cloud gives with the device (DP id -> code), as the host
// passes it, and an override block adding a declarative converter with
// two properties.
inline Value creation_options(const Value& device) {
  Value dpmap = Value::object();
  for (const auto& m : device.get("status_range").members())
    dpmap.set(std::to_string(m.value.get("dp_id").as_uint()), Value(m.key()));
  Value options = Value::object();
  options.set("dpmap", std::move(dpmap));
  options.set("device_settings", Value(true));
  options.set("expose_unused", Value(true));
  Value overrides = Value::object();
  overrides.set(device.get("id").as_string(), parse(R"({"converters":{"declarative":{
    "props":{"scene":{"type":"select","options":["day","night","away"],"rw":true,"label":"Scene"},
             "changes":{"type":"number","category":"diagnostic","label":"Position changes"}},
    "initial_state":{"changes":0},
    "update":[{"if":{"op":"contains","args":[{"op":"get","path":"changed"},"percent_control_1"]},
               "then":[{"set":"state.changes","value":{"op":"add","args":[{"op":"get","path":"state.changes"},1]}},
                       {"emit":"changes","value":{"op":"get","path":"state.changes"}}]}],
    "write":{"scene":[{"send":{"code":"dp_6","value":{"op":"get","path":"value"}}}]}}}})"));
  options.set("overrides", std::move(overrides));
  return options;
}

// `rules` grown to about `bytes` with product quirks, the section that
// grows in real packs (none of them for this device's product).
inline void fill_with_quirks(Value& rules, std::size_t bytes) {
  Value& quirks = rules.slot("quirks");
  if (!quirks.is_object()) quirks = Value::object();
  std::size_t size = kovi::json::to_json(rules).size();
  for (int i = 0; size < bytes; ++i) {
    const std::string name = "product_" + std::to_string(i);
    Value quirk = parse(R"({"meta":{"manufacturer":"Maker","model":"Model )" + std::to_string(i) +
                        R"("},"ops":[{"op":"SetCategory","category":"cl"},{"op":"TypeOverride","code":"dp_1","as":"Integer"}]})");
    size += name.size() + kovi::json::to_json(quirk).size() + 4;
    quirks.set(name, std::move(quirk));
  }
}

}  // namespace kovi_bench
