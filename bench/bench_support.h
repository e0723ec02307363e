// Helpers shared by the benchmarks: JSON written in a benchmark, a request
// through the host interface, and a reproducible random sequence.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "json/value.h"
#include "kovi/engine.h"

namespace kovi_bench {

// Reads JSON text a benchmark wrote; text that does not read is a fault of
// the benchmark and stops it.
inline kovi::json::Value parse(std::string_view text) {
  auto r = kovi::json::read(text);
  if (!r.ok()) {
    std::fprintf(stderr, "benchmark JSON does not read: %s\n", r.error.c_str());
    std::abort();
  }
  return std::move(r.value);
}

// A request through the exported functions, as a host sends it.
inline std::string eval(const std::string& request) {
  char* response = kovi_engine_eval(request.c_str());
  std::string text(response);
  kovi_engine_free(response);
  return text;
}

// The JSON part of one request: the engine reads the request text once and
// writes the response once.
inline void json_work(const std::string& request, const kovi::json::Value& response) {
  auto doc = kovi::json::read(request);
  benchmark::DoNotOptimize(doc);
  std::string out;
  kovi::json::write(response, out);
  benchmark::DoNotOptimize(out);
}

// Sends `request` once per iteration, then does its JSON work (reading the
// request text, writing `response`) as many times on its own, and sets the
// counter "json_share": the part of a request that is JSON text.
inline void requests_with_json_share(benchmark::State& state, const std::string& request,
                                     const kovi::json::Value& response) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  for (auto _ : state) {
    char* answer = kovi_engine_eval(request.c_str());
    benchmark::DoNotOptimize(answer);
    kovi_engine_free(answer);
  }
  const double rounds = static_cast<double>(state.iterations());
  const double per_request = std::chrono::duration<double>(Clock::now() - start).count() / rounds;
  auto json_start = Clock::now();
  for (std::int64_t i = 0; i < state.iterations(); ++i) json_work(request, response);
  const double per_json = std::chrono::duration<double>(Clock::now() - json_start).count() / rounds;
  state.counters["json_share"] = per_json / per_request;
}

// The console output with a summary under it: each row's median (or only)
// CPU time and bytes per second are kept by row name ("BM_Step/0",
// "BM_Step/0/real_time/threads:2"), and `summary` prints the benchmark's
// ratios from them once all rows ran.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const SummaryReporter&)>;
  explicit SummaryReporter(Summary summary) : summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.str();
      cpu_[name] = r.GetAdjustedCPUTime();
      auto bytes = r.counters.find("bytes_per_second");
      if (bytes != r.counters.end()) bytes_[name] = bytes->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    summary_(*this);
  }

  // The row's CPU time, or bytes per second; 0 when the row did not run.
  double cpu(const std::string& row) const { return find(cpu_, row); }
  double bytes_per_second(const std::string& row) const { return find(bytes_, row); }

  // Prints "{label}: {a / b}x", marked when it is above `most` (or below
  // `least`); nothing when either value is 0.
  static void ratio(const char* label, double a, double b, double least, double most) {
    if (a == 0 || b == 0) return;
    const double r = a / b;
    const char* mark = r > most ? "  (above the bound)" : r < least ? "  (below the bound)" : "";
    std::printf("%s: %.2fx%s\n", label, r, mark);
  }
  // Prints "{label}: {value}", marked the same way; nothing when it is 0.
  static void figure(const char* label, double value, double least, double most) {
    if (value == 0) return;
    const char* mark = value > most ? "  (above the bound)" : value < least ? "  (below the bound)" : "";
    std::printf("%s: %.3f%s\n", label, value, mark);
  }

 private:
  static double find(const std::map<std::string, double>& m, const std::string& row) {
    auto it = m.find(row);
    return it == m.end() ? 0 : it->second;
  }
  Summary summary_;
  std::map<std::string, double> cpu_, bytes_;
};

// Runs the benchmarks with a SummaryReporter.
inline int run_with_summary(int argc, char** argv, SummaryReporter::Summary summary) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter(std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// splitmix64: the same sequence on every platform and library version.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t s_;
};

}  // namespace kovi_bench
