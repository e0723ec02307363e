// Planning and assembly of a 40-DP device against an installed rule pack of
// about 1 MB with 30 entity definitions (several variants each, groups
// with "each").
//
//   BM_Classify     a "classify" request by "rules_id" through the host
//                   interface: plans per second, and json_share, the part
//                   of the request spent reading the request text and
//                   writing the response (the rest is planning: rule
//                   programs, role searches, building plans)
//   BM_ClassifyJson that JSON work alone
//   BM_Assemble     assemble() of the plans classify returned:
//                   assemblies per second
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "assembly/assemble.h"
#include "bench_support.h"
#include "json/reader.h"
#include "json/writer.h"
#include "kovi/engine.h"
#include "plan/plan.h"
#include "plan/plan_device.h"

namespace {

using kovi::json::Value;
using kovi_bench::eval;
using kovi_bench::parse;

// Every section a pack needs, all empty. pack() replaces platforms, entities and quirks and keeps
// the rest as written here.
constexpr const char* kMinimalPack =
    R"({"version":1,"platforms":{},"entities":{},"unused":{"role":"unused","variants":[]},"templates":{},)"
    R"("functions":{},"quirks":{},"units":{},"host_units":{},"maps":{},"features":{},"constants":{},)"
    R"("cover_defaults":{},"cover_switches":{},"motion_property":{},"strategies":[]})";

constexpr int kEntities = 30;
constexpr int kDps = 40;

// DP codes run from dp_0 to dp_39. The entity programs rebuild the same form with str_concat.
std::string code(int i) { return "dp_" + std::to_string(i); }

// 40 DPs: booleans, scaled integers and enumerations, each readable and
// most writable, with a current status.
Value device() {
  // Builds the device tree in code rather than from text. function, status_range and status are
  // filled in one pass over the 40 DPs.
  Value d = parse(R"({"id":"bench-device","name":"Bench device","category":"bench","product_id":"bench01"})");
  Value& function = d.set("function", Value::object());
  Value& status_range = d.set("status_range", Value::object());
  Value& status = d.set("status", Value::object());
  for (int i = 0; i < kDps; ++i) {
    Value dp = Value::object();
    // Types cycle by index: dp_0 is Boolean, dp_1 Integer, dp_2 Enum, dp_3 Boolean again, and so
    // on.
    switch (i % 3) {
      case 0:
        dp.set("type", Value("Boolean"));
        // For Boolean and Integer, the values field is a string holding JSON text; for Enum,
        // below, it is a parsed object.
        dp.set("values", Value("{}"));
        status.set(code(i), Value(i % 2 == 0));
        break;
      case 1:
        dp.set("type", Value("Integer"));
        dp.set("values", Value(R"({"min":0,"max":1000,"scale":1,"step":1,"unit":"%"})"));
        // Integer status is ten times the index, so dp_7 reports 70.
        status.set(code(i), Value(i * 10));
        break;
      default:
        dp.set("type", Value("Enum"));
        dp.set("values", parse(R"({"range":["low","middle","high"]})"));
        status.set(code(i), Value("middle"));
    }
    // status_range gets a copy before the move below, so every DP appears in status_range.
    status_range.set(code(i), dp);
    // Indices 3, 7, 11 and so on are left out of function, so 30 of the 40 DPs are writable.
    if (i % 4 != 3) function.set(code(i), std::move(dp));
  }
  return d;
}

// Entity n: a variant that never applies, a group trying each of four DP
// triples ("each"), and a fallback; a finish program; three layout rows.
Value entity(int n) {
  // Start of entity n's DP window. For n = 5, base is 15, so each tries first = 15 to 18. With
  // first = 15, the on, level and mode roles map to dp_15, dp_16 and dp_17, which are Boolean,
  // Integer and Enum, the types those steps ask for.
  std::string base = std::to_string((n * 3) % (kDps - 3));
  // composite is true only for entities 0, 10 and 20. The first variant compares env.mode with
  // never; the last variant only sets plan.update_all.
  std::string text = R"({
    "composite": )" + std::string(n % 10 == 0 ? "true" : "false") + R"(,
    "role_order": ["level", "on"],
    "variants": [
      {"when": {"op": "eq", "args": [{"op": "get", "path": "env.mode"}, "never"]}, "steps": []},
      {"each": {"op": "map", "args": [[0, 1, 2, 3]], "as": "k",
                "do": {"op": "add", "args": [{"op": "get", "path": "k"}, )" + base + R"(]}},
       "as": "first",
       "variants": [
         {"when": {"op": "gt", "args": [{"op": "get", "path": "first"}, -1]},
          "steps": [
            {"role": "on", "codes": {"op": "str_concat", "args": ["dp_", {"op": "get", "path": "first"}]},
             "types": ["Boolean"], "prefer": "function", "required": true},
            {"role": "level", "codes": {"op": "str_concat", "args": ["dp_", {"op": "add", "args": [{"op": "get", "path": "first"}, 1]}]},
             "types": ["Integer"]},
            {"role": "mode", "codes": {"op": "str_concat", "args": ["dp_", {"op": "add", "args": [{"op": "get", "path": "first"}, 2]}]},
             "types": ["Enum"]},
            {"set": "config.scale", "value": {"op": "get", "path": "roles.level.scale"}},
            {"set": "identity", "merge": {"op": "record", "fields": {"label": {"op": "get", "path": "desc.label"}}}}
          ]}
       ]},
      {"steps": [{"set": "plan.update_all", "value": true}]}
    ],
    "finish": [{"set": "config.entity", "value": )" + std::to_string(n) + R"(}],
    "state": {"fields": {"on": {"op": "get", "path": "values.on"}, "level": {"op": "get", "path": "values.level"}}},
    "layout": [
      {"name": "Power", "definition": {"type": "binary"}, "read": {"op": "get", "path": "state.on"},
       "write": {"op": "record", "fields": {"action": "turn", "args": {"op": "get", "path": "value"}}}},
      {"when": {"op": "get", "path": "roles.level"}, "name": "Level",
       "definition": {"type": "number", "min": {"op": "get", "path": "roles.level.min"},
                      "max": {"op": "get", "path": "roles.level.max"}},
       "read": {"op": "get", "path": "state.level"}},
      {"when": {"op": "get", "path": "roles.mode"}, "name": {"op": "str_concat", "args": ["Mode ", {"op": "get", "path": "key"}]},
       "definition": {"type": "select", "options": {"op": "get", "path": "roles.mode.range"}}}
    ],
    "actions": {"turn": [{"command": {"role": "on", "value": {"op": "get", "path": "args"}}}]}
  })";
  return parse(text);
}

// A valid pack of about 1 MB: the 30 entities and their platforms, filled
// up with product quirks, the section that grows in real packs.
Value pack() {
  // Starts from the minimal pack so every section stays present and the pack stays valid.
  Value p = parse(kMinimalPack);
  Value& platforms = p.set("platforms", Value::object());
  Value& entities = p.set("entities", Value::object());
  for (int n = 0; n < kEntities; ++n) {
    std::string name = "entity_" + std::to_string(n);
    Value categories = Value::object();
    // Each platform lists two keys for the bench category (a0 and b0 for entity 0) plus one key
    // for other.
    categories.set("bench", parse(R"([{"key":"a)" + std::to_string(n) + R"(","label":"A"},{"key":"b)" +
                                  std::to_string(n) + R"(","label":"B"}])"));
    categories.set("other", parse(R"({"key":"x"})"));
    Value platform = Value::object();
    platform.set("table", Value(name + "s"));
    platform.set("categories", std::move(categories));
    platforms.set(name, std::move(platform));
    entities.set(name, entity(n));
  }
  Value& quirks = p.set("quirks", Value::object());
  // Quirks are added a hundred at a time until the written pack reaches 1 MiB. The size is
  // measured only between batches, so the final pack can pass 1048576 bytes by part of a batch.
  for (int i = 0; kovi::json::to_json(p).size() < (1u << 20); ++i)
    for (int j = 0; j < 100; ++i, ++j)
      quirks.set("product_" + std::to_string(i),
                 parse(R"({"meta":{"manufacturer":"Maker","model":"Model )" + std::to_string(i) +
                       R"("},"ops":[{"op":"SetCategory","category":"bench"},{"op":"TypeOverride","code":"dp_1","as":"Integer"}]})"));
  return p;
}

// Everything the benchmarks need, built once by fixture() and afterwards only read.
struct Fixture {
  Value rules;
  Value device;
  std::string request;
  std::string response;
  Value response_value;
  // Plans from calling plan_device directly. They give the plan count and are BM_Assemble's input.
  std::vector<kovi::plan::Plan> plans;
  // Length of the pack written as JSON, shown in the label in KB.
  std::size_t pack_bytes = 0;
};

const Fixture& fixture() {
  static Fixture f;
  // A non-empty request means an earlier call already built everything. Any failure during the
  // build aborts, so a half-built fixture is never returned.
  if (!f.request.empty()) return f;
  f.rules = pack();
  f.device = device();
  f.pack_bytes = kovi::json::to_json(f.rules).size();
  Value install = Value::object();
  install.set("op", Value("install_rules"));
  install.set("rules_id", Value("plan-bench"));
  install.set("rules", f.rules);
  // The install must answer with exactly this text; any other reply aborts before any timing
  // starts.
  if (eval(kovi::json::to_json(install)) != R"({"ok":true,"value":true})") std::abort();

  Value request = Value::object();
  request.set("op", Value("classify"));
  request.set("rules_id", Value("plan-bench"));
  request.set("device", f.device);
  f.request = kovi::json::to_json(request);
  f.response = eval(f.request);
  // rfind at position 0 is a prefix test: the response must begin with {"ok":true.
  if (f.response.rfind("{\"ok\":true", 0) != 0) {
    std::fprintf(stderr, "classify failed: %s\n", f.response.c_str());
    std::abort();
  }
  // The parsed response is what the JSON-share helpers receive, together with the request text.
  f.response_value = parse(f.response);
  // Two empty Values are passed as the remaining arguments; a failed result aborts.
  auto plans = kovi::plan::plan_device(f.rules, f.device, Value(), Value());
  if (!plans) std::abort();
  f.plans = std::move(plans).value();
  return f;
}

std::string label(const Fixture& f) {
  // Integer division by 1024: a pack of 1,100,000 bytes shows as 1074 KB.
  return std::to_string(f.plans.size()) + " plans, " + std::to_string(f.pack_bytes / 1024) + " KB pack";
}

void BM_Classify(benchmark::State& state) {
  const Fixture& f = fixture();
  kovi_bench::requests_with_json_share(state, f.request, f.response_value);
  // plans/s is iterations times the plan count of one request, reported as a rate.
  state.counters["plans/s"] = benchmark::Counter(static_cast<double>(state.iterations() * f.plans.size()),
                                                 benchmark::Counter::kIsRate);
  state.SetLabel(label(f));
}
BENCHMARK(BM_Classify);

void BM_ClassifyJson(benchmark::State& state) {
  const Fixture& f = fixture();
  // Times only the JSON part of a request, for comparison with json_share above.
  for (auto _ : state) kovi_bench::json_work(f.request, f.response_value);
  state.SetLabel(label(f));
}
BENCHMARK(BM_ClassifyJson);

void BM_Assemble(benchmark::State& state) {
  const Fixture& f = fixture();
  // Parsed once, outside the loop, so only assembly is timed.
  const Value identity = parse(R"({"manufacturer":"Maker","model":"Model 1"})");
  std::size_t properties = 0;
  for (auto _ : state) {
    auto a = kovi::assembly::assemble(f.device, f.plans, identity, false, f.rules);
    if (!a) std::abort();
    // Bindings of the last run. Every run assembles the same inputs, so this count stands for all
    // runs.
    properties = a.value().bindings.size();
    benchmark::DoNotOptimize(a);
  }
  // A rate counter over iterations, which gives assemblies per second.
  state.counters["assemblies/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(f.plans.size()) + " plans, " + std::to_string(properties) + " properties");
}
BENCHMARK(BM_Assemble);

}  // namespace

BENCHMARK_MAIN();
