// A long session of the starter plug, as a C++ host drives it through the
// host interface: a report every second with changing power and a growing
// energy counter, the state kept as the text of the last answer's driver.
//
//   BM_PlugReports  report steps per second: the request written around the
//                   stored state's text, the answer read, the next state
//                   written back to text
//
// `kovi simulate` runs the same kind of session through the same
// interface; the two figures side by side show what the tool adds.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;

Value file(const char* name) {
  std::string text;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) std::abort();
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return kovi_bench::parse(text);
}

struct Host {
  std::string state;  // the driver state, as a host stores it

  std::string step(double now, const std::string& input) {
    std::string request = R"({"op":"handle","rules_id":"starter","driver":)";
    request += state;
    request += R"(,"now":)";
    kovi::json::write_float(now, request);
    request += R"(,"input":)";
    request += input;
    request += '}';
    std::string answer = kovi_bench::eval(request);
    Value envelope = kovi_bench::parse(answer);
    state = kovi::json::to_json(envelope.get("value").get("driver"));
    return answer;
  }
};

Host& host() {
  static Host h = [] {
    Value install = Value::object();
    install.set("op", Value("install_rules"));
    install.set("rules_id", Value("starter"));
    install.set("rules", file(KOVI_SOURCE_DIR "/packs/starter/starter.json"));
    if (kovi_bench::eval(kovi::json::to_json(install)) != R"({"ok":true,"value":true})") std::abort();
    Value create = Value::object();
    create.set("op", Value("create"));
    create.set("rules_id", Value("starter"));
    create.set("device", file(KOVI_SOURCE_DIR "/examples/devices/smart_plug.json"));
    Host out;
    out.state = kovi::json::to_json(kovi_bench::parse(kovi_bench::eval(kovi::json::to_json(create))).get("value").get("driver"));
    out.step(0, R"({"type":"connected"})");
    out.step(0.5, R"({"type":"message","channel":"state","json":{"1":true,"17":0,"18":452,"19":1012,"20":2302}})");
    return out;
  }();
  return h;
}

void BM_PlugReports(benchmark::State& state) {
  Host& h = host();
  std::int64_t i = 1;
  std::int64_t energy = 100;
  for (auto _ : state) {
    energy += i % 7;
    const std::string input = R"({"type":"message","channel":"active","json":{"19":)" + std::to_string(1000 + (i * 37) % 2000) +
                              R"(,"17":)" + std::to_string(energy) + R"(,"t":)" + std::to_string(1000 + i) + "}}";
    benchmark::DoNotOptimize(h.step(static_cast<double>(i), input));
    ++i;
  }
  state.counters["steps/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(h.state.size()) + " bytes of state");
}
BENCHMARK(BM_PlugReports);

}  // namespace

BENCHMARK_MAIN();
