// The driver step of the curtain module of driver_fixture.h (40 DPs, two
// curtains with motion trackers, a declarative converter machine), created
// and brought on line (connected, a full-state report), by "rules_id"
// through the host interface:
//
//   BM_Step/report   a report of two changed DPs (a curtain's position, a
//                    dimmer), which moves the curtain and runs the machine
//   BM_Step/command  a command to a curtain's position
//   BM_Step/timer    the expiry of a curtain's settle timer
//   BM_Floor/...     the engine's own JSON read of the same request text
//                    and write of the same response: the floor under a step
//
// Each row counts the request's bytes. The summary prints, per input, the
// step's median time over the floor's (at most 1.3), and the throughput of
// the report step on two threads over one (at least 1.8 on two cores).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "driver_fixture.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;
using kovi_bench::parse;

struct Request {
  std::string text;
  Value response;  // the answer's value
};

struct Fixture {
  Request report, command, timer;
};

Value handle(const Value& driver, double now, const char* input) {
  Value request = Value::object();
  request.set("op", Value("handle"));
  request.set("rules_id", Value("step-bench"));
  request.set("driver", driver);
  request.set("now", Value(now));
  request.set("input", parse(input));
  return request;
}

// Sends the request and returns its answer's value; a failure stops the
// benchmark.
Value answer(const Value& request) {
  const std::string text = kovi_bench::eval(kovi::json::to_json(request));
  if (text.rfind("{\"ok\":true", 0) != 0) {
    std::fprintf(stderr, "request failed: %s\n", text.c_str());
    std::abort();
  }
  return parse(text).get("value");
}

Request make_request(const Value& driver, double now, const char* input) {
  Value request = handle(driver, now, input);
  Request r;
  r.text = kovi::json::to_json(request);
  r.response = answer(request);
  return r;
}

const Fixture& fixture() {
  static const Fixture f = [] {
    Value install = Value::object();
    install.set("op", Value("install_rules"));
    install.set("rules_id", Value("step-bench"));
    install.set("rules", kovi_bench::pack());
    if (kovi_bench::eval(kovi::json::to_json(install)) != R"({"ok":true,"value":true})") std::abort();
    const Value device = kovi_bench::device();
    Value create = Value::object();
    create.set("op", Value("create"));
    create.set("rules_id", Value("step-bench"));
    create.set("device", device);
    create.set("options", kovi_bench::creation_options(device));
    Value driver = answer(create).get("driver");

    // On line: connected, then the full state as the device reports it.
    driver = answer(handle(driver, 1, R"({"type":"connected"})")).get("driver");
    Value full = Value::object();
    for (const auto& m : driver.get("adapter").get("entries").members())
      full.set(m.key(), device.get("status").get(m.value[0].as_string()));
    Value report = handle(driver, 2, "null");
    Value input = Value::object();
    input.set("type", Value("message"));
    input.set("channel", Value("state"));
    input.set("json", std::move(full));
    report.set("input", std::move(input));
    driver = answer(report).get("driver");

    Fixture out;
    out.report = make_request(driver, 3, R"({"type":"message","channel":"active","json":{"1":55,"6":300,"t":3}})");
    const Value moving = out.report.response.get("driver");
    out.command = make_request(moving, 4, R"({"type":"command","prop":"position","value":80})");
    out.timer = make_request(moving, 30, R"({"type":"timer","name":"c1:settle"})");
    return out;
  }();
  return f;
}

const Request& pick(const Fixture& f, int which) { return which == 0 ? f.report : which == 1 ? f.command : f.timer; }
const char* name_of(int which) { return which == 0 ? "report" : which == 1 ? "command" : "timer"; }

void BM_Step(benchmark::State& state) {
  const Request& r = pick(fixture(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    char* answer = kovi_engine_eval(r.text.c_str());
    benchmark::DoNotOptimize(answer);
    kovi_engine_free(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Step)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Step)->Arg(0)->Threads(1)->Threads(2)->UseRealTime();

void BM_Floor(benchmark::State& state) {
  const Request& r = pick(fixture(), static_cast<int>(state.range(0)));
  Value envelope = Value::object();
  envelope.set("ok", Value(true));
  envelope.set("value", r.response);
  for (auto _ : state) kovi_bench::json_work(r.text, envelope);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.text.size()));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Floor)->Arg(0)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return kovi_bench::run_with_summary(argc, argv, [](const kovi_bench::SummaryReporter& r) {
    using kovi_bench::SummaryReporter;
    SummaryReporter::ratio("report step / floor", r.cpu("BM_Step/0"), r.cpu("BM_Floor/0"), 0, 1.3);
    SummaryReporter::ratio("command step / floor", r.cpu("BM_Step/1"), r.cpu("BM_Floor/1"), 0, 1.3);
    SummaryReporter::ratio("timer step / floor", r.cpu("BM_Step/2"), r.cpu("BM_Floor/2"), 0, 1.3);
    SummaryReporter::ratio("report steps, two threads / one", r.bytes_per_second("BM_Step/0/real_time/threads:2"),
                           r.bytes_per_second("BM_Step/0/real_time/threads:1"), 1.8, 1e300);
    SummaryReporter::ratio("floor, two threads / one", r.bytes_per_second("BM_Floor/0/real_time/threads:2"),
                           r.bytes_per_second("BM_Floor/0/real_time/threads:1"), 0, 1e300);
  });
}
