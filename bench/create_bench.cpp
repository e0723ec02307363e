// Driver creation of the 40-DP curtain module of driver_fixture.h (two
// curtains, device settings, unused DPs exposed, a declarative converter)
// by "rules_id" through the host interface, against the same rule pack
// installed twice: grown with product quirks to about 10 KB, and to about
// 1 MB.
//
//   BM_Create/10KB, BM_Create/1MB  creations per second, the size of the
//                   driver state, and json_share: the part of a request
//                   spent reading the request text and writing the response
//
// The summary prints the ratio of the two rows' median times: creation
// must not depend on the size of the pack (at most 1.2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "driver_fixture.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;

struct Fixture {
  std::string request;
  Value response;
  std::size_t pack_bytes = 0;
  std::size_t state_bytes = 0;
};

Fixture make(const char* id, std::size_t fill) {
  Value rules = kovi_bench::pack();
  if (fill > 0) kovi_bench::fill_with_quirks(rules, fill);
  Fixture f;
  f.pack_bytes = kovi::json::to_json(rules).size();
  Value install = Value::object();
  install.set("op", Value("install_rules"));
  install.set("rules_id", Value(id));
  install.set("rules", std::move(rules));
  if (kovi_bench::eval(kovi::json::to_json(install)) != R"({"ok":true,"value":true})") std::abort();

  const Value device = kovi_bench::device();
  Value request = Value::object();
  request.set("op", Value("create"));
  request.set("rules_id", Value(id));
  request.set("device", device);
  request.set("options", kovi_bench::creation_options(device));
  f.request = kovi::json::to_json(request);
  const std::string answer = kovi_bench::eval(f.request);
  if (answer.rfind("{\"ok\":true", 0) != 0) {
    std::fprintf(stderr, "create failed: %s\n", answer.c_str());
    std::abort();
  }
  f.response = kovi_bench::parse(answer);
  f.state_bytes = kovi::json::to_json(f.response.get("value").get("driver")).size();
  return f;
}

const Fixture& small() {
  static const Fixture f = make("create-10k", 10u << 10);
  return f;
}
const Fixture& large() {
  static const Fixture f = make("create-1m", 1u << 20);
  return f;
}

void BM_Create(benchmark::State& state, const Fixture& (*fixture)()) {
  const Fixture& f = fixture();
  kovi_bench::requests_with_json_share(state, f.request, f.response);
  state.counters["creations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["state_bytes"] = static_cast<double>(f.state_bytes);
  state.SetLabel(std::to_string(f.pack_bytes / 1024) + " KB pack");
}
BENCHMARK_CAPTURE(BM_Create, 10KB, small);
BENCHMARK_CAPTURE(BM_Create, 1MB, large);

}  // namespace

int main(int argc, char** argv) {
  return kovi_bench::run_with_summary(argc, argv, [](const kovi_bench::SummaryReporter& r) {
    kovi_bench::SummaryReporter::ratio("1 MB pack / 10 KB pack", r.cpu("BM_Create/1MB"), r.cpu("BM_Create/10KB"), 0,
                                       1.2);
  });
}
