// Variable lookup must not depend on how many names are bound, nor on what
// the names look like: a rule pack may bind tens of thousands of names (an
// entity state's "bind" section, a function's parameters) and then read a
// variable hundreds of thousands of times within its budgets.
//
// Each row times the same expression, 200,000 reads of one variable (a
// "get" inside a "count" over a "count"), in two contexts: "few" holds only
// the variables the expression reads, "many" holds 20,000 more names bound
// after the variable read, so that it is the oldest binding. Rows:
//
//   BM_VariableLookups/short_names   names of 8 bytes
//   BM_VariableLookups/long_prefix   names of 1,006 bytes sharing their first
//                                    1,000, the variable read among them
//
// Counters: "few" and "many", seconds per evaluation in each context, and
// "many/few", their ratio (the row's time is the "many" context's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "expr/evaluate.h"
#include "json/reader.h"

using kovi::json::Value;
using kovi::expr::RuleContext;

namespace {

using kovi_bench::parse;

constexpr int kExtraNames = 20'000;
constexpr int kOuter = 1'000;
constexpr int kInner = 200;  // kOuter * kInner reads of the variable

Value list_of(int n) {
  Value list = Value::array();
  for (int i = 0; i < n; ++i) list.push_back(Value(i));
  return list;
}

// The i-th name: the prefix and six digits, so that every name has the
// same length and the comparisons of a scan run to the last bytes.
std::string name_of(const std::string& prefix, int i) {
  std::string digits = std::to_string(i);  // i < 1,000,000
  return prefix + std::string(6 - digits.size(), '0') + digits;
}

void BM_VariableLookups(benchmark::State& state, std::size_t prefix_bytes) {
  const std::string prefix = prefix_bytes == 0 ? std::string("v_") : std::string(prefix_bytes, 'p');
  const std::string variable = name_of(prefix, 999'999);
  const Value outer = list_of(kOuter);
  const Value inner = list_of(kInner);
  const Value expr = parse(R"({"op":"count","args":[{"op":"get","path":"outer"}],"do":
      {"op":"count","args":[{"op":"get","path":"inner"}],"do":{"op":"get","path":")" +
                           variable + R"("}}})");

  auto make = [&](int extra) {
    auto ctx = std::make_unique<RuleContext>();
    ctx->bind(variable, Value(true));
    for (int i = 0; i < extra; ++i) ctx->bind(name_of(prefix, i), Value(i));
    ctx->bind_ref("outer", outer);
    ctx->bind_ref("inner", inner);
    return ctx;
  };
  auto timed = [&](RuleContext& ctx) {
    auto start = std::chrono::steady_clock::now();
    auto r = kovi::expr::evaluate(ctx, expr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    else if (r.value().as_uint() != kOuter) state.SkipWithError("wrong count");
    return seconds;
  };

  double few = 0, many = 0;
  for (auto _ : state) {
    auto small = make(0);
    auto large = make(kExtraNames);
    few += timed(*small);
    double t = timed(*large);
    many += t;
    state.SetIterationTime(t);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["few"] = few / n;
  state.counters["many"] = many / n;
  state.counters["many/few"] = many / few;
  state.SetLabel(std::to_string(kExtraNames) + " extra names, " + std::to_string(kOuter * kInner) + " reads");
}

BENCHMARK_CAPTURE(BM_VariableLookups, short_names, 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VariableLookups, long_prefix, 1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
