// Reading, checking and writing the driver state of a 40-DP device with two
// covers: what every driver step pays before and after its own work.
//
//   BM_PlainJson    the state's text read into a value and written back
//   BM_DriverState  the same text read, then read as a Driver record (the
//                   configuration taken over, not copied), held to the
//                   consistency rules, written back as a value (taken over
//                   again) and as text
//
// Both count the state's bytes; the summary prints the ratio of the two
// median times, which must stay below 1.3.
//
// The state is built from the engine's own steps (planning, the adapter,
// assembly, covers), as creation builds it, for a device as the cloud
// describes one: two curtains (position and motor command each), switches,
// dimmers and numbers, modes and read-only sensors, each DP with its name
// and value specification, under a pack that plans one entity per DP with
// property records as hosts want them (label, unit, icon, category,
// bounds, options).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter_create.h"
#include "assembly/assemble.h"
#include "bench_support.h"
#include "driver/cover/build_cover.h"
#include "driver/driver.h"
#include "json/reader.h"
#include "json/writer.h"
#include "plan/plan_device.h"
#include "plan/plan_unused.h"

namespace {

using kovi::json::Value;
using kovi_bench::parse;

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

// The device: two curtains, then DPs of the four kinds in turn.
Value device() {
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
  for (int i = 4; i < kDps; ++i) {
    const DpKind& k = kKinds[i % 4];
    const std::string current = i % 4 == 0 ? "true" : i % 4 == 2 ? "\"white\"" : std::to_string(i * 10);
    add("dp_" + std::to_string(i), i + 1, k.type, k.values, "Function", i % 4 != 3, current);
  }
  return parse(R"({"id":"bf3c2a6e9d5f1b7a04cd","name":"Living room curtain and lights","category":"cl",)"
               R"("product_id":"q3kmwz8a","product_name":"Curtain module Q3","uuid":"7a21c0de55f4",)"
               R"("ip":"192.168.1.41","online":true,"local_key":"b2c6d0e4f8a1c3e5",)"
               R"("function":{)" + function + R"(},"status_range":{)" + status_range + R"(},"status":{)" + status + "}}");
}

// One entity per DP kind, and a curtain entity with its cover.
Value pack() {
  return parse(R"({
    "version": 1,
    "platforms": {
      "cover": {"table": "covers", "categories": {"cl": [{"key": "curtain_1", "n": "1"}, {"key": "curtain_2", "n": "2"}]}},
      "switch": {"table": "switches", "categories": {"cl": {"key": "switch", "type": "Boolean"}}},
      "number": {"table": "numbers", "categories": {"cl": {"key": "number", "type": "Integer"}}},
      "select": {"table": "selects", "categories": {"cl": {"key": "select", "type": "Enum"}}},
      "sensor": {"table": "sensors", "categories": {"cl": {"key": "sensor", "type": "Integer"}}}
    },
    "entities": {
      "cover": {
        "composite": true, "kind": "curtain",
        "cover": {"position": ["position"], "target": "target", "instruction": "control", "tilt": "tilt", "words": ["curtain"]},
        "variants": [{"steps": [
          {"role": "position", "codes": {"op": "str_concat", "args": ["percent_control_", {"op": "get", "path": "desc.n"}]}, "types": ["Integer"], "required": true},
          {"role": "control", "codes": {"op": "str_concat", "args": ["control_", {"op": "get", "path": "desc.n"}]}, "types": ["Enum"]},
          {"set": "identity.device_class", "value": "curtain"}]}],
        "state": {"fields": {"position": {"op": "get", "path": "values.position"}}},
        "layout": [{"name": "Position", "definition": {"type": "number", "label": "Position", "unit": "%", "min": 0, "max": 100,
                                                        "step": 1, "icon": "mdi:curtains", "device_class": "curtain"},
                    "read": {"op": "get", "path": "state.position"}, "write": {"action": "move"}}],
        "actions": {"move": [{"command": {"role": "position", "value": {"op": "get", "path": "args"}}}]}
      },
      "switch": {"variants": [{"each": {"op": "range", "args": [4, 40]}, "as": "i", "variants": [{"steps": [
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
    "templates": {}, "functions": {}, "quirks": {}, "units": {}, "host_units": {},
    "maps": {"curtain": {"open": "open", "close": "close", "stop": "stop"}}, "features": {}, "constants": {},
    "cover_defaults": {"invert_position": false, "invert_control": false, "settle": 20, "state_source": "inferred"},
    "cover_switches": {}, "motion_property": {}, "strategies": []
  })");
}

// The state's text: configuration, assembly, covers with motion trackers,
// and run-time members of a device that has reported for a while.
std::string state_text() {
  const Value rules = pack();
  const Value device_value = device();
  kovi::driver::Driver d;
  Value dpmap = Value::object();
  for (const auto& m : device_value.get("status_range").members())
    dpmap.set(std::to_string(m.value.get("dp_id").as_uint()), Value(m.key()));
  d.config.device = device_value;
  d.config.plans = kovi::plan::plan_device(rules, device_value, Value(), Value()).value();
  d.config.adapter = kovi::adapter::adapter_create(device_value, dpmap, rules);
  Value entries = d.config.adapter.entries();
  std::vector<std::string_view> consumed;
  for (const auto& p : d.config.plans)
    for (const auto& code : p.depends_on) consumed.emplace_back(code);
  Value consumed_value = Value::array();
  for (auto c : consumed) consumed_value.push_back(Value(c));
  auto unused = kovi::plan::plan_unused(rules, entries, consumed_value, device_value).value();
  for (auto& p : unused) d.config.plans.push_back(std::move(p));
  d.config.own_blocks = {Value(), Value()};
  d.assembly = kovi::assembly::assemble(device_value, d.config.plans,
                                        parse(R"({"manufacturer":"Maker","model":"Curtain module Q3"})"), false, rules)
                   .value();
  for (const auto& entry : d.assembly.covers) {
    d.covers.push_back(kovi::cover::build_cover(entry, d.config.plans, rules, Value(), true));
    const auto& c = d.covers.back();
    kovi::cover::Motion m;
    m.prop = c.prefix + "cover_state";
    m.group = c.group;
    m.position = c.cur->code;
    m.command = c.ins->code;
    m.words = rules.get("maps").get("curtain");
    m.settle = 20;
    m.mode = kovi::cover::StateSource::Inferred;
    m.state = kovi::cover::MotionState::Stopped;
    m.last = 40;
    d.motions.push_back(std::move(m));
  }
  d.codes = device_value.get("status");
  for (const auto& m : dpmap.members()) d.dps.set(m.key(), device_value.get("status").get(m.value.as_string()));
  d.values = Value::object();
  d.values.set("available", Value(true));
  for (const auto& b : d.assembly.bindings) d.values.set(b.name, Value(40));
  d.described = d.linked = d.synced = true;
  d.seq = 1234;
  d.timers = {"c0:settle"};
  d.rules_fingerprint = std::string(64, 'a');
  if (!kovi::driver::consistent(d)) std::abort();
  return kovi::json::to_json(kovi::json::to_value(std::move(d)));
}

const std::string& text() {
  static const std::string t = state_text();
  return t;
}

template <typename Work>
void measure(benchmark::State& state, Work work) {
  const std::string& t = text();
  for (auto _ : state) work(t);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
  state.SetLabel(std::to_string(t.size() / 1024) + " KB state");
}

void BM_PlainJson(benchmark::State& state) {
  measure(state, [](const std::string& t) {
    auto doc = kovi::json::read(t);
    std::string out;
    kovi::json::write(doc.value, out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_PlainJson);

void BM_DriverState(benchmark::State& state) {
  measure(state, [](const std::string& t) {
    auto doc = kovi::json::read(t);
    auto d = kovi::driver::read_driver(std::move(doc.value));
    if (!d.ok()) std::abort();
    Value v = kovi::json::to_value(std::move(d).value());
    std::string out;
    kovi::json::write(v, out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_DriverState);

// Prints the ratio of the two rows' median (or only) CPU times.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      times_[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto plain = times_.find("BM_PlainJson");
    auto driver = times_.find("BM_DriverState");
    if (plain == times_.end() || driver == times_.end()) return;
    const double ratio = driver->second / plain->second;
    std::printf("\ndriver state / plain JSON: %.2fx%s\n", ratio, ratio < 1.3 ? "" : "  (above 1.3)");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Both rows allocate and free the same few slabs on every round; keep
  // the allocator from handing them back to the system in between, so
  // that page faults do not decide the figures.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // --dump_state prints the state's text instead, e.g. for profiling.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--dump_state") {
      std::printf("%s\n", text().c_str());
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
