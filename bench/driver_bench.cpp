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
// The state is created for the curtain module of driver_fixture.h (two
// curtains, switches, dimmers, modes and sensors; device settings and a
// declarative converter), then given the run-time members of a device
// that has reported for a while.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/read_record.h"
#include "bench_support.h"
#include "driver/create_driver.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;

// The state's text: configuration, assembly, covers with motion trackers,
// and run-time members of a device that has reported for a while.
std::string state_text() {
  const Value rules = kovi_bench::pack();
  const Value device = kovi_bench::device();
  auto options = kovi::read_record<kovi::driver::DriverOptions>(kovi_bench::creation_options(device));
  if (!options) std::abort();
  auto created = kovi::driver::create_driver(device, options.value(), rules);
  if (!created) {
    std::fprintf(stderr, "creation failed: %s\n", created.error().message.c_str());
    std::abort();
  }
  kovi::driver::Driver d = std::move(created).value();
  for (kovi::cover::Motion& m : d.motions) {
    m.state = kovi::cover::MotionState::Stopped;
    m.last = 40;
  }
  d.codes = device.get("status");
  for (const auto& m : d.config.adapter.entries().members())
    d.dps.set(m.key(), device.get("status").get(m.value[0].as_string()));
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
  return kovi_bench::run_with_summary(argc, argv, [](const kovi_bench::SummaryReporter& r) {
    kovi_bench::SummaryReporter::ratio("driver state / plain JSON", r.cpu("BM_DriverState"), r.cpu("BM_PlainJson"), 0,
                                       1.3);
  });
}
