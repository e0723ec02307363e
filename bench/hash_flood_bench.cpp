// Reading an object whose member names were chosen to pile into one probe
// chain of the object index, beside the same object with ordinary names.
//
// Every row reads, with kovi::json::read, one object of 80,000 members:
// 16-byte printable names (a '"' or '\' escaped) with small integer values,
// about 2 MB of text. The index of such an object has 2^18 slots; the slot
// a name starts from is picked by the low bits of its hash.
//
//   BM_FloodRead/ordinary   names from a fixed seed.
//   BM_FloodRead/old_hash   names that all share one full 64-bit value of
//                           the fixed hash the index used before it was keyed
//                           (old_member_hash below, kept here verbatim).
//                           Each step of that hash is invertible, so for any
//                           first half the second half can be chosen to undo
//                           it and land on one common state. Through that
//                           hash, reading them took about 10 s.
//   BM_FloodRead/known_key  names whose SipHash-1-3 under the published test
//                           key 00 01 .. 0f starts them in the first 4,096
//                           of the 262,144 slots, so that under that key they
//                           would form one run of 80,000 occupied slots
//                           and reading them would take about 2 s.
//
// The index now hashes with SipHash-1-3 under a key drawn once per process.
// No part of that hash is fixed: every output bit depends on the key, so
// there is no fixed component to aim names at, and hence no row for one. The
// known_key row shows the only way left, crafting against a key one
// assumes; against the key the process really drew, those names spread
// like any others.
//
// After the runs the console output ends with each row's median CPU time
// and its ratio to the ordinary row; a colliding row must stay below 2x.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// --benchmark_enable_random_interleaving=true, which spreads the changing
// load of a shared machine evenly over the rows.
// The crafting is deterministic and takes a fraction of a second at
// start-up; it checks that every name collides as intended under the hash
// it was crafted against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "json/reader.h"
#include "json/value.h"
#include "platform/text_hash.h"

namespace {

using kovi_bench::Rng;

constexpr std::size_t kMembers = 80000;
constexpr std::size_t kNameBytes = 16;
// The index of an object of kMembers members: the smallest power of two
// at or above 2 * members + 2.
constexpr std::uint64_t kIndexSlots = std::uint64_t{1} << 18;
// Home slots of the known_key names, out of kIndexSlots.
constexpr std::uint64_t kKnownKeySpan = 4096;
constexpr std::uint64_t kTestKey0 = 0x0706050403020100ull, kTestKey1 = 0x0f0e0d0c0b0a0908ull;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "hash_flood_bench: %s\n", what);
  std::exit(1);
}

// The fixed hash of member names the object index used before it was keyed.
std::uint64_t old_member_hash(std::string_view k) noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (k.size() * 0xFF51AFD7ED558CCDull);
  const char* p = k.data();
  std::size_t n = k.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94D049BB133111EBull;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}


// The first eight bytes of the n-th name of a row: eight of 64 letters,
// digits, '_' and '-', six bits of n (scrambled) each. Distinct for
// distinct n below 2^48.
std::uint64_t first_half(std::uint64_t n) {
  // Two letters per entry, so that a name takes four look-ups.
  static const std::vector<std::uint16_t> pairs = [] {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::vector<std::uint16_t> t(4096);
    for (unsigned i = 0; i < 4096; ++i)
      t[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(kLetters[i & 63]) |
                                        static_cast<unsigned char>(kLetters[i >> 6]) << 8);
    return t;
  }();
  n = (n * 0x9E3779B97F4Bull) & 0xFFFFFFFFFFFFull;  // odd: a bijection modulo 2^48
  std::uint64_t w = 0;
  for (int i = 0; i < 4; ++i) w |= static_cast<std::uint64_t>(pairs[(n >> (12 * i)) & 4095]) << (16 * i);
  return w;
}

// Eight bytes spread (nearly evenly) over the 95 printable ASCII characters.
std::uint64_t printable_half(Rng& rng) {
  std::uint64_t r = rng.next(), w = 0;
  for (int i = 0; i < 8; ++i) w |= (0x20 + (((r >> (8 * i)) & 0xFF) * 95 >> 8)) << (8 * i);
  return w;
}

bool all_printable(std::uint64_t w) {
  if (w & 0x8080808080808080ull) return false;  // rejects almost every candidate at once
  for (int i = 0; i < 8; ++i) {
    unsigned b = (w >> (8 * i)) & 0xFF;
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::string name_of(std::uint64_t lo, std::uint64_t hi) {
  std::string s(kNameBytes, '\0');
  std::memcpy(s.data(), &lo, 8);  // the hashes read words in little-endian order, as the hosts store them
  std::memcpy(s.data() + 8, &hi, 8);
  return s;
}

std::vector<std::string> ordinary_names() {
  std::vector<std::string> names;
  Rng rng(0x6f7264696e617279ull);
  for (std::uint64_t n = 0; names.size() < kMembers; ++n) names.push_back(name_of(first_half(n), printable_half(rng)));
  return names;
}

// Names of one full value under old_member_hash. After the first word the
// state is a fixed function of it; the second word is xor-ed in before
// anything else, so choosing it as (common target ^ state) brings every
// name to the same state, and the rest of the hash is shared. Only
// printable second words are kept (about one candidate in 2,800).
std::vector<std::string> old_hash_names() {
  const std::uint64_t start = 0x9E3779B97F4A7C15ull ^ (kNameBytes * 0xFF51AFD7ED558CCDull);
  auto after_first = [start](std::uint64_t w) {
    std::uint64_t h = (start ^ w) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  };
  // The common state: the one that gives the first name the tail "--flood-".
  std::uint64_t tail;
  std::memcpy(&tail, "--flood-", 8);
  const std::uint64_t target = after_first(first_half(0)) ^ tail;
  std::vector<std::string> names;
  for (std::uint64_t n = 0; names.size() < kMembers; ++n) {
    std::uint64_t lo = first_half(n);
    std::uint64_t hi = target ^ after_first(lo);
    if (all_printable(hi)) names.push_back(name_of(lo, hi));
  }
  const std::uint64_t shared = old_member_hash(names[0]);
  for (const std::string& name : names)
    if (old_member_hash(name) != shared) die("an old_hash name does not collide");
  return names;
}

// Names whose SipHash-1-3 under the test key falls in the first
// kKnownKeySpan home slots: about one candidate in 64.
std::vector<std::string> known_key_names() {
  std::vector<std::string> names;
  Rng rng(0x6b6e6f776e6b6579ull);
  for (std::uint64_t n = 0; names.size() < kMembers; ++n) {
    std::string name = name_of(first_half(n), printable_half(rng));
    if ((kovi::siphash13(name, kTestKey0, kTestKey1) & (kIndexSlots - 1)) < kKnownKeySpan) names.push_back(std::move(name));
  }
  return names;
}

std::string object_text(const std::vector<std::string>& names) {
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text.push_back(',');
    text.push_back('"');
    for (char c : names[i]) {
      if (c == '"' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
    text += "\":";
    text += std::to_string(i);
  }
  text.push_back('}');
  return text;
}

struct Row {
  const char* name;
  std::vector<std::string> (*names)();
};
constexpr Row kRows[] = {
    {"ordinary", ordinary_names},
    {"old_hash", old_hash_names},
    {"known_key", known_key_names},
};
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];

std::string texts[kRowCount];

const std::string& document(std::size_t row) { return texts[row]; }

void read_object(benchmark::State& state, std::size_t row) {
  const std::string& text = document(row);
  {
    // Every name must arrive as its own member: a repeated name would make
    // the object smaller than the row claims.
    kovi::json::ReadResult r = kovi::json::read(text);
    if (!r.ok() || r.value.size() != kMembers) die("the document does not read as 80,000 members");
  }
  for (auto _ : state) {
    kovi::json::ReadResult r = kovi::json::read(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The console output followed by each row's median CPU time (the single
// run's without repetitions) and its ratio to the ordinary row.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string row = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[row] = run.GetAdjustedCPUTime();
      } else {
        singles_[row].push_back(run.GetAdjustedCPUTime());
      }
      units_[row] = benchmark::GetTimeUnitString(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto& [row, times] : singles_) {
      if (medians_.count(row)) continue;
      std::sort(times.begin(), times.end());
      medians_[row] = times[times.size() / 2];
    }
    const std::string base = std::string("BM_FloodRead/") + kRows[0].name;
    if (!medians_.count(base)) return;
    std::FILE* out = stdout;
    std::fflush(out);
    std::fprintf(out, "\n%-26s %12s %14s\n", "median CPU time", "", "vs ordinary");
    for (const Row& r : kRows) {
      std::string row = std::string("BM_FloodRead/") + r.name;
      auto it = medians_.find(row);
      if (it == medians_.end()) continue;
      double ratio = it->second / medians_[base];
      std::fprintf(out, "%-26s %9.2f %-2s %13.2fx%s\n", row.c_str(), it->second, units_[row].c_str(), ratio,
                   ratio > 2 ? "  (above 2x: names pile up in the index)" : "");
    }
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> singles_;
  std::map<std::string, std::string> units_;
};

bool console_output(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--benchmark_format=", 0) == 0 && arg != "--benchmark_format=console") return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t row = 0; row < kRowCount; ++row)
    benchmark::RegisterBenchmark((std::string("BM_FloodRead/") + kRows[row].name).c_str(),
                                 [row](benchmark::State& s) { read_object(s, row); })
        ->Unit(benchmark::kMillisecond);
  bool console = console_output(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every document is made up front, before any row is timed.
  for (std::size_t row = 0; row < kRowCount; ++row) texts[row] = object_text(kRows[row].names());
  benchmark::AddCustomContext("members", std::to_string(kMembers));
  benchmark::AddCustomContext("name_bytes", std::to_string(kNameBytes));
  if (console) {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
