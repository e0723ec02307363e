// What a driver step costs, beside what the machine allows for the same
// text. Every fixture is a device created by "rules_id" and brought on line
// (connected, then its full state as the device reports it); its inputs
// are requests through `kovi_engine_eval`, as a host sends them:
//
//   plug    the starter pack's smart plug (packs/starter/starter.json,
//           examples/devices/smart_plug.json), about 7 KB of state: a
//           report of a new power reading and energy counter
//   dp40    the curtain module of driver_fixture.h, about 37 KB of state:
//           a report (the first curtain's motor reports "open" and its
//           position 55, and a dimmer changes: position, motion, the
//           converter's count and brightness, and the settle timer
//           armed); a command to the converter's writable "scene" (its
//           write program sends a DP); the expiry of the settle timer the
//           report armed (the motion settles)
//   dp5, dp50, dp500
//           the same module generated with 5, 50 and 500 DPs: a report of
//           the first curtain as above and the second curtain's position,
//           the same in all three, so that only the configuration the
//           state carries differs
//
// Rows, for each fixture and input (`--benchmark_filter` picks them):
//
//   BM_Step/F/I/warm   the step, the configuration cache at its default
//                      capacity and the request repeated: from the third
//                      call on (the cache keeps a configuration the second
//                      time it is written) every step finds it there
//   BM_Step/F/I/off    the step, the cache off (capacity 0)
//   BM_Floor/F/I       the engine's JSON floor: `kovi::json::read` of the
//                      request text and `kovi::json::write` of the answer
//   BM_Simdjson/F/I    simdjson's DOM parser over the request text (every
//                      byte validated, every value on its tape): what a
//                      parser at the hardware's speed pays to read it
//   BM_Memcpy/F/I      a copy of the request text and of the answer's: the
//                      memory floor
//
// and the dp40 report step (cache warm) and its floor on one and two
// threads. Every row counts the request's bytes. The summary under the
// rows prints each fixture's figures side by side and the ratios the goals
// name (see bench/README.md).
//
// The benchmark links the engine's objects itself, not the shared library,
// so that the cache's controls reach the engine that answers the requests.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "driver/config_cache.h"
#include "driver_fixture.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;
using kovi_bench::parse;

// The report step as it cost before the configuration cache, in µs of CPU
// time per step: BM_Step/F/report/off with the engine as it stood then
// (the cache's controls present, the cache itself not yet there), the
// median of ten interleaved repetitions, twice (dp40: 105 and 100; plug:
// 20.0 and 19.9), on the 2-core development machine with other work
// running. The ratios against them hold on that machine only; elsewhere,
// measure them again the same way with the engine of that time.
constexpr double kBeforeCacheDp40Us = 102;
constexpr double kBeforeCachePlugUs = 20.0;

// The capacity the cache has when the benchmark starts: the default, or
// what KOVI_CONFIG_CACHE_BYTES sets.
std::size_t default_capacity() {
  static const std::size_t bytes = kovi::driver::config_cache_capacity();
  return bytes;
}

// One request of a fixture: its text, the engine's answer to it (the same
// with the cache warm and off) and that answer read.
struct Request {
  std::string text;
  std::string answer;
  Value envelope;  // {"ok":true,"value":{"driver":...,"outputs":[...]}}

  const Value& outputs() const { return envelope.get("value").get("outputs"); }
};

enum Input { kReport, kCommand, kTimer };
constexpr const char* kInputNames[] = {"report", "command", "timer"};

struct Fixture {
  std::string name;
  std::size_t state_bytes = 0;  // the driver state's text in the report
  Request inputs[3];            // by Input; only the report for the plug
};

[[noreturn]] void fail(const std::string& fixture, const char* input, const std::string& why, const Request& r) {
  std::fprintf(stderr, "%s %s: %s\noutputs: %s\n", fixture.c_str(), input, why.c_str(),
               kovi::json::to_json(r.outputs()).c_str());
  std::abort();
}

// Sends a request and returns its answer's value; a failure stops the
// benchmark.
Value answer(const std::string& text) {
  const std::string response = kovi_bench::eval(text);
  if (response.rfind("{\"ok\":true", 0) != 0) {
    std::fprintf(stderr, "request failed: %.2000s\n", response.c_str());
    std::abort();
  }
  return parse(response).get("value");
}

Value file(const char* name) {
  std::string text;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", name);
    std::abort();
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return parse(text);
}

std::string handle(const std::string& rules_id, const Value& driver, double now, const Value& input) {
  Value request = Value::object();
  request.set("op", Value("handle"));
  request.set("rules_id", Value(rules_id));
  request.set("driver", driver);
  request.set("now", Value(now));
  request.set("input", input);
  return kovi::json::to_json(request);
}

// The request, answered with the cache off, then twice with it on (the
// first call fills it, the second finds the configuration there); the
// three answers must be the same text.
Request make_request(const std::string& text) {
  Request r;
  r.text = text;
  kovi::driver::set_config_cache_capacity(0);
  r.answer = kovi_bench::eval(text);
  kovi::driver::set_config_cache_capacity(default_capacity());
  const std::string filling = kovi_bench::eval(text);
  const std::string warm = kovi_bench::eval(text);
  if (r.answer.rfind("{\"ok\":true", 0) != 0 || filling != r.answer || warm != r.answer) {
    std::fprintf(stderr,
                 "request failed, or answered differently with the cache on:\n"
                 "off:  %.2000s\nfill: %.2000s\nwarm: %.2000s\n",
                 r.answer.c_str(), filling.c_str(), warm.c_str());
    std::abort();
  }
  r.envelope = parse(r.answer);
  return r;
}

void install(const std::string& rules_id, Value rules) {
  Value request = Value::object();
  request.set("op", Value("install_rules"));
  request.set("rules_id", Value(rules_id));
  request.set("rules", std::move(rules));
  if (kovi_bench::eval(kovi::json::to_json(request)) != R"({"ok":true,"value":true})") std::abort();
}

// The outputs of `type`, and of that type for property `prop`.
std::size_t count(const Value& outputs, std::string_view type, std::string_view prop = {}) {
  std::size_t n = 0;
  for (const Value& o : outputs.items()) {
    if (o.get("type").as_string() != type) continue;
    if (!prop.empty() && (!o.get("prop").is_string() || o.get("prop").as_string() != prop)) continue;
    ++n;
  }
  return n;
}

// The starter plug, on line, and a report of a new power reading and
// energy counter: two property values.
Fixture plug() {
  Fixture f;
  f.name = "plug";
  const std::string id = "step-plug";
  install(id, file(KOVI_SOURCE_DIR "/packs/starter/starter.json"));
  Value create = Value::object();
  create.set("op", Value("create"));
  create.set("rules_id", Value(id));
  create.set("device", file(KOVI_SOURCE_DIR "/examples/devices/smart_plug.json"));
  Value driver = answer(kovi::json::to_json(create)).get("driver");
  driver = answer(handle(id, driver, 0, parse(R"({"type":"connected"})"))).get("driver");
  const Value full = parse(R"({"type":"message","channel":"state",)"
                           R"("json":{"1":true,"17":0,"18":452,"19":1012,"20":2302}})");
  driver = answer(handle(id, driver, 0.5, full)).get("driver");
  f.state_bytes = kovi::json::to_json(driver).size();
  const Value reading = parse(R"({"type":"message","channel":"active","json":{"19":1234,"17":105,"t":1001}})");
  Request& r = f.inputs[kReport] = make_request(handle(id, driver, 1, reading));
  if (count(r.outputs(), "value", "power") != 1 || count(r.outputs(), "value", "energy") != 1 ||
      r.outputs().items().size() != 2)
    fail(f.name, "report", "expected the values of power and energy", r);
  return f;
}

// The curtain module with `dps` DPs, on line, and the report of
// `changed` (the DP beside the first curtain's position and motor
// command); with `all_inputs`, also the command and the timer.
Fixture curtains(int dps, const char* changed, bool all_inputs) {
  Fixture f;
  f.name = "dp" + std::to_string(dps);
  const std::string id = "step-" + f.name;
  install(id, kovi_bench::pack(dps));
  const Value device = kovi_bench::device(dps);
  Value create = Value::object();
  create.set("op", Value("create"));
  create.set("rules_id", Value(id));
  create.set("device", device);
  create.set("options", kovi_bench::creation_options(device));
  Value driver = answer(kovi::json::to_json(create)).get("driver");

  // On line: connected, then the full state as the device reports it.
  driver = answer(handle(id, driver, 1, parse(R"({"type":"connected"})"))).get("driver");
  Value full = Value::object();
  for (const auto& m : driver.get("adapter").get("entries").members())
    full.set(m.key(), device.get("status").get(m.value[0].as_string()));
  Value input = Value::object();
  input.set("type", Value("message"));
  input.set("channel", Value("state"));
  input.set("json", std::move(full));
  driver = answer(handle(id, driver, 2, input)).get("driver");
  f.state_bytes = kovi::json::to_json(driver).size();

  // The first curtain starts opening (its motor reports "open") and has
  // moved from 40 to 55: its position, its motion, the converter's count
  // of position changes and the other DP's property change, and its
  // settle timer is armed.
  const std::string moved =
      std::string(R"({"type":"message","channel":"active","json":{"1":55,"2":"open",)") + changed + R"(,"t":3}})";
  Request& report = f.inputs[kReport] = make_request(handle(id, driver, 3, parse(moved)));
  std::string timer;
  for (const Value& o : report.outputs().items())
    if (o.get("type").as_string() == "set_timer") timer = o.get("name").as_string();
  const Value& outputs = report.outputs();
  if (timer.empty() || count(outputs, "value", "position") != 1 || count(outputs, "value", "cover_state") != 1 ||
      count(outputs, "value", "changes") != 1 || count(outputs, "value") != 4)
    fail(f.name, "report", "expected position, motion, changes, the other DP's value and a settle timer", report);
  if (!all_inputs) return f;
  const Value moving = report.envelope.get("value").get("driver");

  // The converter's writable "scene": its write program sends a DP.
  Request& cmd = f.inputs[kCommand] =
      make_request(handle(id, moving, 4, parse(R"({"type":"command","prop":"scene","value":"night"})")));
  if (count(cmd.outputs(), "send_message") != 1 || count(cmd.outputs(), "reject") != 0)
    fail(f.name, "command", "expected a DP write for scene", cmd);

  // The settle timer the report armed expires: the curtain has stopped.
  Value expiry = Value::object();
  expiry.set("type", Value("timer"));
  expiry.set("name", Value(timer));
  Request& settle = f.inputs[kTimer] = make_request(handle(id, moving, 30, expiry));
  if (count(settle.outputs(), "value", "cover_state") != 1)
    fail(f.name, "timer", "expected the motion settled after " + timer, settle);
  return f;
}

enum FixtureId { kPlug, kDp40, kDp5, kDp50, kDp500 };
constexpr const char* kFixtureNames[] = {"plug", "dp40", "dp5", "dp50", "dp500"};

// The modules of 5, 50 and 500 DPs, made together: their states must grow
// with the DP count.
struct Grown {
  Fixture dp5 = curtains(5, R"("3":45)", false);
  Fixture dp50 = curtains(50, R"("3":45)", false);
  Fixture dp500 = curtains(500, R"("3":45)", false);
};

const Grown& grown() {
  static const Grown g = [] {
    Grown out;
    if (!(out.dp5.state_bytes < out.dp50.state_bytes && out.dp50.state_bytes < out.dp500.state_bytes)) {
      std::fprintf(stderr, "the states do not grow with the DP count: %zu, %zu, %zu bytes\n", out.dp5.state_bytes,
                   out.dp50.state_bytes, out.dp500.state_bytes);
      std::abort();
    }
    return out;
  }();
  return g;
}

const Fixture& fixture(FixtureId id) {
  switch (id) {
    case kPlug: {
      static const Fixture f = plug();
      return f;
    }
    case kDp40: {
      static const Fixture f = curtains(40, R"("6":300)", true);
      return f;
    }
    case kDp5: return grown().dp5;
    case kDp50: return grown().dp50;
    case kDp500: return grown().dp500;
  }
  std::abort();
}

void label(benchmark::State& state, const Fixture& f, const Request& r) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
  state.SetLabel(std::to_string((f.state_bytes + 512) / 1024) + " KB state");
}

void step(benchmark::State& state, FixtureId id, Input in, bool warm) {
  const Fixture& f = fixture(id);
  const Request& r = f.inputs[in];
  if (state.thread_index() == 0) kovi::driver::set_config_cache_capacity(warm ? default_capacity() : 0);
  // Warm: the request twice before the clock (the cache keeps a
  // configuration the second time it is written), so that every timed step
  // finds its configuration.
  if (warm) {
    kovi_bench::eval(r.text);
    kovi_bench::eval(r.text);
  }
  for (auto _ : state) {
    char* answer = kovi_engine_eval(r.text.c_str());
    benchmark::DoNotOptimize(answer);
    kovi_engine_free(answer);
  }
  if (state.thread_index() == 0) kovi::driver::set_config_cache_capacity(default_capacity());
  label(state, f, r);
}

void json_floor(benchmark::State& state, FixtureId id, Input in) {
  const Fixture& f = fixture(id);
  const Request& r = f.inputs[in];
  for (auto _ : state) kovi_bench::json_work(r.text, r.envelope);
  label(state, f, r);
}

void simdjson_parse(benchmark::State& state, FixtureId id, Input in) {
  const Fixture& f = fixture(id);
  const Request& r = f.inputs[in];
  const simdjson::padded_string text(r.text);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS) std::abort();
  for (auto _ : state) {
    auto doc = parser.parse(text);
    if (doc.error() != simdjson::SUCCESS) std::abort();
    benchmark::DoNotOptimize(doc);
  }
  label(state, f, r);
}

void copy(benchmark::State& state, FixtureId id, Input in) {
  const Fixture& f = fixture(id);
  const Request& r = f.inputs[in];
  std::vector<char> request(r.text.size()), answer(r.answer.size());
  for (auto _ : state) {
    std::memcpy(request.data(), r.text.data(), r.text.size());
    std::memcpy(answer.data(), r.answer.data(), r.answer.size());
    benchmark::DoNotOptimize(request.data());
    benchmark::DoNotOptimize(answer.data());
    benchmark::ClobberMemory();
  }
  label(state, f, r);
}

std::string row(const char* kind, FixtureId id, Input in) {
  return std::string(kind) + "/" + kFixtureNames[id] + "/" + kInputNames[in];
}

void register_rows() {
  const std::pair<FixtureId, Input> cases[] = {{kPlug, kReport}, {kDp40, kReport}, {kDp40, kCommand}, {kDp40, kTimer},
                                               {kDp5, kReport},  {kDp50, kReport}, {kDp500, kReport}};
  for (auto [id, in] : cases) {
    benchmark::RegisterBenchmark((row("BM_Step", id, in) + "/warm").c_str(), step, id, in, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((row("BM_Step", id, in) + "/off").c_str(), step, id, in, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(row("BM_Floor", id, in).c_str(), json_floor, id, in)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(row("BM_Simdjson", id, in).c_str(), simdjson_parse, id, in)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(row("BM_Memcpy", id, in).c_str(), copy, id, in)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark((row("BM_Step", kDp40, kReport) + "/warm").c_str(), step, kDp40, kReport, true)
      ->Unit(benchmark::kMicrosecond)
      ->Threads(1)
      ->Threads(2)
      ->UseRealTime();
  benchmark::RegisterBenchmark(row("BM_Floor", kDp40, kReport).c_str(), json_floor, kDp40, kReport)
      ->Unit(benchmark::kMicrosecond)
      ->Threads(1)
      ->Threads(2)
      ->UseRealTime();
  // What two threads that share nothing but the machine get: the copy of
  // request and answer into buffers of their own. On a machine whose cores
  // are shared with others this is well below 2, and the steps' figure
  // above is to be read against it.
  benchmark::RegisterBenchmark(row("BM_Memcpy", kDp40, kReport).c_str(), copy, kDp40, kReport)
      ->Unit(benchmark::kMicrosecond)
      ->Threads(1)
      ->Threads(2)
      ->UseRealTime();
}

// The least-squares slope of CPU time (µs) over state size (KB) through
// the rows that ran; 0 with fewer than two.
double slope(const kovi_bench::SummaryReporter& r, const FixtureId (&ids)[3], const char* suffix) {
  std::vector<std::pair<double, double>> points;
  for (FixtureId id : ids) {
    const double us = r.cpu(row("BM_Step", id, kReport) + suffix);
    if (us != 0) points.emplace_back(static_cast<double>(fixture(id).state_bytes) / 1024, us);
  }
  if (points.size() < 2) return 0;
  double mx = 0, my = 0;
  for (auto [x, y] : points) mx += x, my += y;
  mx /= static_cast<double>(points.size());
  my /= static_cast<double>(points.size());
  double sxy = 0, sxx = 0;
  for (auto [x, y] : points) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
  return sxx == 0 ? 0 : sxy / sxx;
}

void summary(const kovi_bench::SummaryReporter& r) {
  using kovi_bench::SummaryReporter;
  const std::pair<FixtureId, Input> cases[] = {{kPlug, kReport}, {kDp40, kReport}, {kDp40, kCommand}, {kDp40, kTimer},
                                               {kDp5, kReport},  {kDp50, kReport}, {kDp500, kReport}};
  bool header = false;
  for (auto [id, in] : cases) {
    const double warm = r.cpu(row("BM_Step", id, in) + "/warm");
    if (warm == 0) continue;
    if (!header) {
      std::printf("CPU time per request, µs (medians):\n%-14s %9s %9s %9s %9s %9s %9s  %s\n", "", "state KB", "warm",
                  "off", "floor", "simdjson", "memcpy", "warm/simdjson");
      header = true;
    }
    const double sj = r.cpu(row("BM_Simdjson", id, in));
    std::printf("%-14s %9.1f %9.2f %9.2f %9.2f %9.2f %9.3f  %.2fx\n",
                (std::string(kFixtureNames[id]) + " " + kInputNames[in]).c_str(),
                static_cast<double>(fixture(id).state_bytes) / 1024, warm, r.cpu(row("BM_Step", id, in) + "/off"),
                r.cpu(row("BM_Floor", id, in)), sj, r.cpu(row("BM_Memcpy", id, in)), sj == 0 ? 0 : warm / sj);
  }
  if (header) std::printf("\n");
  const std::string dp40 = row("BM_Step", kDp40, kReport), plug = row("BM_Step", kPlug, kReport);
  SummaryReporter::ratio("dp40 report step, cache warm / simdjson parse", r.cpu(dp40 + "/warm"),
                         r.cpu(row("BM_Simdjson", kDp40, kReport)), 0, 1.0);
  SummaryReporter::ratio("dp40 report step, before the cache / cache warm", kBeforeCacheDp40Us,
                         r.cpu(dp40 + "/warm"), 3, 1e300);
  SummaryReporter::ratio("plug report step, before the cache / cache warm", kBeforeCachePlugUs,
                         r.cpu(plug + "/warm"), 2, 1e300);
  SummaryReporter::ratio("dp40 report step, cache off / before the cache", r.cpu(dp40 + "/off"), kBeforeCacheDp40Us, 0,
                         1.0);
  SummaryReporter::ratio("plug report step, cache off / before the cache", r.cpu(plug + "/off"), kBeforeCachePlugUs, 0,
                         1.0);
  const FixtureId grown[] = {kDp5, kDp50, kDp500};
  SummaryReporter::figure("growth, cache warm (µs per KB of state, dp5/dp50/dp500)", slope(r, grown, "/warm"), 0, 0.3);
  SummaryReporter::figure("growth, cache off (µs per KB of state, dp5/dp50/dp500)", slope(r, grown, "/off"), 0, 1e300);
  for (Input in : {kReport, kCommand, kTimer})
    SummaryReporter::ratio((std::string("dp40 ") + kInputNames[in] + " step, cache warm / floor").c_str(),
                           r.cpu(row("BM_Step", kDp40, in) + "/warm"), r.cpu(row("BM_Floor", kDp40, in)), 0, 1.3);
  SummaryReporter::ratio("dp40 report steps, two threads / one", r.bytes_per_second(dp40 + "/warm/real_time/threads:2"),
                         r.bytes_per_second(dp40 + "/warm/real_time/threads:1"), 1.85, 1e300);
  SummaryReporter::ratio("dp40 floor, two threads / one",
                         r.bytes_per_second(row("BM_Floor", kDp40, kReport) + "/real_time/threads:2"),
                         r.bytes_per_second(row("BM_Floor", kDp40, kReport) + "/real_time/threads:1"), 0, 1e300);
  SummaryReporter::ratio("dp40 copy, two threads / one (the machine's own)",
                         r.bytes_per_second(row("BM_Memcpy", kDp40, kReport) + "/real_time/threads:2"),
                         r.bytes_per_second(row("BM_Memcpy", kDp40, kReport) + "/real_time/threads:1"), 0, 1e300);
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  default_capacity();
  // --dump_outputs prints every fixture's requests' outputs instead.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--dump_outputs") {
      for (FixtureId id : {kPlug, kDp40, kDp5, kDp50, kDp500}) {
        const Fixture& f = fixture(id);
        std::printf("%s: %zu bytes of state\n", f.name.c_str(), f.state_bytes);
        for (Input in : {kReport, kCommand, kTimer})
          if (!f.inputs[in].text.empty())
            std::printf("  %s (%zu bytes): %s\n", kInputNames[in], f.inputs[in].text.size(),
                        kovi::json::to_json(f.inputs[in].outputs()).c_str());
      }
      return 0;
    }
  }
  register_rows();
  return kovi_bench::run_with_summary(argc, argv, summary);
}
