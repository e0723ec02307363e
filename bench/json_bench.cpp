// Reading and writing throughput of the engine's JSON value beside
// RapidJSON (Document::Parse, default allocator, not in situ; Writer over a
// StringBuffer) and nlohmann::ordered_json (parse, dump).
//
// The documents are generated here from a fixed seed, shaped like what the
// engine handles: device descriptions with their data points and current
// status, rule packs whose sections hold hundreds of members, and a data
// point name table. Every library reads the same text; every writer writes
// the document its own reader made from it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench_support.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using kovi_bench::Rng;

// ---- document generation ---------------------------------------------------

class Text {
 public:
  // The text being built. Callers append the pieces in JSON order and add every separator
  // themselves, so a missing comma() gives invalid JSON.
  std::string s;
  Text& raw(std::string_view t) { s.append(t); return *this; }
  // Writes the key in quotes followed by a colon, with no escaping, so the key must already be
  // valid JSON string content.
  Text& key(std::string_view k) {
    s.push_back('"');
    s.append(k);
    s.append("\":");
    return *this;
  }
  // Quotes v as it is, without escaping. A value that needs escapes, such as the device note, must
  // be passed already written as escape sequences.
  Text& str(std::string_view v) {
    s.push_back('"');
    s.append(v);
    s.push_back('"');
    return *this;
  }
  Text& num(long long n) { s.append(std::to_string(n)); return *this; }
  Text& comma() { s.push_back(','); return *this; }
};

constexpr const char* kRooms[] = {"Living room", "Kitchen", "Bedroom", "Hall", "Garage", "Office", "Bathroom", "Attic"};
constexpr const char* kKinds[] = {"thermostat", "plug", "bulb", "sensor", "curtain", "valve", "fan"};
constexpr const char* kCategories[] = {"wk", "cz", "dj", "wsdcg", "cl", "fs", "kg"};
constexpr const char* kValueCodes[] = {"temp_set", "temp_current", "humidity_value", "bright_value", "percent_control",
                                       "cur_power", "cur_voltage", "countdown_1"};
constexpr const char* kEnumCodes[] = {"mode", "work_state", "fan_speed_enum", "control"};
constexpr const char* kBoolCodes[] = {"switch", "switch_led", "child_lock", "eco"};
constexpr const char* kEnumValues[] = {"auto", "manual", "eco", "holiday", "open", "close", "stop", "low", "middle", "high"};
constexpr const char* kUnits[] = {"C", "%", "W", "V", "s", "lux"};
constexpr const char* kFloats[] = {"21.5", "0.001", "1013.25", "-3.75", "0.5", "230.4", "19.0", "0.25", "45.8", "1e-6"};
constexpr const char* kOps[] = {"<", ">", "==", "<=", ">=", "!="};

// Appends one data point whose shape depends on kind. Kinds 0 and 3 give a value point (half of
// all draws), 1 gives an enum point and 2 a bool point. Every shape writes code, dp_id, type, mode
// and values in that order.
void data_point(Text& t, Rng& r, int dp_id) {
  unsigned kind = r.below(4);
  t.raw("{");
  if (kind == 0 || kind == 3) {
    t.key("code").str(r.pick(kValueCodes)).comma();
    t.key("dp_id").num(dp_id).comma();
    t.key("type").str("value").comma();
    // below(3) is non-zero two times in three, so about two thirds of value points are rw.
    t.key("mode").str(r.below(3) ? "rw" : "ro").comma();
    int min = static_cast<int>(r.below(100));
    t.key("values").raw("{");
    t.key("unit").str(r.pick(kUnits)).comma();
    t.key("min").num(min).comma();
    // max is always at least min + 100. With min 40 and a draw of 250, max becomes 390.
    t.key("max").num(min + 100 + r.below(900)).comma();
    t.key("scale").num(r.below(3)).comma();
    t.key("step").num(1 + r.below(10));
    t.raw("}");
  } else if (kind == 1) {
    t.key("code").str(r.pick(kEnumCodes)).comma();
    t.key("dp_id").num(dp_id).comma();
    t.key("type").str("enum").comma();
    t.key("mode").str("rw").comma();
    t.key("values").raw("{");
    t.key("range").raw("[");
    // Two to five entries, each picked on its own, so one range can list the same value twice.
    unsigned n = 2 + r.below(4);
    for (unsigned i = 0; i < n; ++i) {
      if (i) t.comma();
      t.str(r.pick(kEnumValues));
    }
    t.raw("]}");
  } else {
    t.key("code").str(r.pick(kBoolCodes)).comma();
    t.key("dp_id").num(dp_id).comma();
    t.key("type").str("bool").comma();
    t.key("mode").str("rw").comma();
    t.key("values").raw("{}");
  }
  t.raw("}");
}

// Appends one device. n, the device's position in the list, only shifts the updated timestamp;
// every other field comes from r.
void device(Text& t, Rng& r, int n) {
  char id[32];
  // The id is bf followed by the 64-bit draw as 16 zero-padded hex digits. That is 18 characters,
  // well inside the 32-byte buffer.
  std::snprintf(id, sizeof id, "bf%016llx", static_cast<unsigned long long>(r.next()));
  t.raw("{");
  t.key("id").str(id).comma();
  t.key("name").str(std::string(r.pick(kRooms)) + " " + r.pick(kKinds)).comma();
  t.key("category").str(r.pick(kCategories)).comma();
  // The device is online four times in five.
  t.key("online").raw(r.below(5) ? "true" : "false").comma();
  // Timestamps rise by 37 per device, plus a jitter of 0 to 29. Device 2 gets a value from
  // 1700000074 to 1700000103.
  t.key("updated").num(1700000000LL + n * 37LL + r.below(30)).comma();
  t.key("note").str(r.below(8) ? "ok" : "fw \\\"beta\\\"\\nrestart pending \\u00b0C").comma();
  t.key("schema").raw("[");
  // Three to eight data points. The status object below gets the same number of entries.
  unsigned points = 3 + r.below(6);
  for (unsigned i = 0; i < points; ++i) {
    if (i) t.comma();
    // Ids count up from 1 with a jitter of 0 to 2, so neighbouring points can share a dp_id.
    data_point(t, r, static_cast<int>(i + 1 + r.below(3)));
  }
  t.raw("]").comma();
  t.key("status").raw("{");
  for (unsigned i = 0; i < points; ++i) {
    if (i) t.comma();
    // Each status entry picks its key at random from the matching code table. One status object
    // can therefore hold the same key twice, and its keys need not match the schema codes.
    switch (r.below(4)) {
      case 0: t.key(r.pick(kValueCodes)).raw(r.pick(kFloats)); break;
      // Integers from -100 to 4899, so negative numbers are read too.
      case 1: t.key(r.pick(kValueCodes)).num(static_cast<long long>(r.below(5000)) - 100); break;
      case 2: t.key(r.pick(kBoolCodes)).raw(r.below(2) ? "true" : "false"); break;
      default: t.key(r.pick(kEnumCodes)).str(r.pick(kEnumValues)); break;
    }
  }
  t.raw("}}");
}

// Appends one rule: a condition comparing a value code with a decimal literal, one to three
// actions that set a bool or an integer, a priority from 0 to 9, and an enabled flag that is true
// five times in six.
void rule(Text& t, Rng& r) {
  t.raw("{");
  t.key("if").raw("{");
  t.key("code").str(r.pick(kValueCodes)).comma();
  t.key("op").str(r.pick(kOps)).comma();
  t.key("value").raw(r.pick(kFloats));
  t.raw("}").comma();
  t.key("then").raw("[");
  unsigned n = 1 + r.below(3);
  for (unsigned i = 0; i < n; ++i) {
    if (i) t.comma();
    t.raw("{");
    if (r.below(2)) {
      t.key("code").str(r.pick(kBoolCodes)).comma().key("value").raw(r.below(2) ? "true" : "false");
    } else {
      t.key("code").str(r.pick(kValueCodes)).comma().key("value").num(r.below(1000));
    }
    t.raw("}");
  }
  t.raw("]").comma();
  t.key("priority").num(r.below(10)).comma();
  t.key("enabled").raw(r.below(6) ? "true" : "false");
  t.raw("}");
}

// Appends a pack whose rules object holds 150 to 399 members, keyed r0000, r0001 and so on.
void rule_pack(Text& t, Rng& r, int pack) {
  char name[24];
  t.raw("{");
  t.key("name").str("pack_" + std::to_string(pack)).comma();
  t.key("rules").raw("{");
  unsigned rules = 150 + r.below(250);
  for (unsigned i = 0; i < rules; ++i) {
    if (i) t.comma();
    // %04u zero-pads to four digits. i stays below 400, far under what the 24-byte buffer holds.
    std::snprintf(name, sizeof name, "r%04u", i);
    t.key(name);
    rule(t, r);
  }
  t.raw("}}");
}

// A document of at least `target` bytes: alternating batches of devices
// and rule packs, then a data point name table.
std::string make_document(std::size_t target, std::uint64_t seed) {
  // One generator serves devices, packs and the name table, so each draw depends on all earlier
  // ones. A given seed and target always give the same text.
  Rng r(seed);
  Text devices, packs;
  int d = 0, p = 0;
  // Generation stops once both bodies plus 2000 bytes reach target. The 2000 leaves room for the
  // wrapper and the dp_names table that are added after the loop.
  while (devices.s.size() + packs.s.size() + 2000 < target) {
    // Up to twelve devices per round. The size is re-checked before each device, so a round can
    // end early.
    for (int i = 0; i < 12 && devices.s.size() + packs.s.size() + 2000 < target; ++i) {
      if (d) devices.comma();
      device(devices, r, d++);
    }
    // Checked again so that a pack, which holds hundreds of rules, is not added once the devices
    // have already reached the limit.
    if (devices.s.size() + packs.s.size() + 2000 < target) {
      if (p) packs.comma();
      rule_pack(packs, r, p++);
    }
  }
  Text doc;
  doc.raw("{");
  doc.key("format").num(2).comma();
  doc.key("generated").str("2024-03-01T08:00:00Z").comma();
  // Devices and packs are built separately and joined here. The final document lists all devices
  // before all packs, even though they were generated in alternation.
  doc.key("devices").raw("[").raw(devices.s).raw("]").comma();
  doc.key("rule_packs").raw("[").raw(packs.s).raw("]").comma();
  doc.key("dp_names").raw("{");
  // Keys 1 to 120 are decimal strings, the shape of a table indexed by dp id.
  for (int i = 1; i <= 120; ++i) {
    if (i > 1) doc.comma();
    doc.key(std::to_string(i)).str(r.pick(kValueCodes));
  }
  doc.raw("}}");
  return doc.s;
}

// Both documents are built on the first call, as function-local statics, and reused by every
// benchmark. Any which other than 0 selects the large one.
const std::string& document(int which) {
  static const std::string small = make_document(50 * 1000, 0x6B6F7669ull);
  static const std::string large = make_document(2 * 1000 * 1000, 0x6B6F7669ull + 1);
  return which == 0 ? small : large;
}

// Prints to stderr and ends the process with status 1, so a library that cannot read the document
// stops the whole run instead of timing a failure.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "json_bench: %s\n", what);
  std::exit(1);
}

// ---- reading ---------------------------------------------------------------

void read_kovi(benchmark::State& state, int which) {
  const std::string& text = document(which);
  // The result is checked once before timing; the loop itself never looks at the result.
  if (!kovi::json::read(text).ok()) die("kovi failed to read the document");
  for (auto _ : state) {
    // The result lives in the loop body, so both building and freeing the value tree are timed.
    kovi::json::ReadResult r = kovi::json::read(text);
    benchmark::DoNotOptimize(r);
  }
  // Throughput counts input bytes: iterations times the text length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_rapidjson(benchmark::State& state, int which) {
  const std::string& text = document(which);
  for (auto _ : state) {
    // A fresh Document is made each iteration, so its allocation and release are timed like the
    // other readers'.
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    // Unlike read_kovi, the error check runs inside the timed loop.
    if (d.HasParseError()) die("rapidjson failed to read the document");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_nlohmann(benchmark::State& state, int which) {
  const std::string& text = document(which);
  for (auto _ : state) {
    // parse throws on malformed input by default, so no separate check is made here.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- writing ---------------------------------------------------------------
// Bytes processed are the bytes each writer produced.

void write_kovi(benchmark::State& state, int which) {
  // The tree is read once, outside the timed loop, so only serialising is measured.
  kovi::json::ReadResult doc = kovi::json::read(document(which));
  if (!doc.ok()) die("kovi failed to read the document");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    kovi::json::write(doc.value, out);
    // Every iteration writes the same tree, so the last size stands for all of them.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void write_rapidjson(benchmark::State& state, int which) {
  const std::string& text = document(which);
  rapidjson::Document d;
  d.Parse(text.data(), text.size());
  if (d.HasParseError()) die("rapidjson failed to read the document");
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new buffer and writer are made each iteration, so buffer growth is part of the measured
    // cost.
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    bytes = buf.GetSize();
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void write_nlohmann(benchmark::State& state, int which) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(document(which));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // dump() with no indent writes compact text, comparable to the other two writers.
    std::string out = j.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Benchmarks are named BM_{Read,Write}/{library}/{size} so that the rows
// of one operation and size line up.
void register_all() {
  // Pairs a library name with its reader and writer, so one table drives all registration.
  struct Lib {
    const char* name;
    void (*read)(benchmark::State&, int);
    void (*write)(benchmark::State&, int);
  };
  static constexpr Lib kLibs[] = {
      {"kovi", read_kovi, write_kovi},
      {"rapidjson", read_rapidjson, write_rapidjson},
      {"nlohmann", read_nlohmann, write_nlohmann},
  };
  static constexpr const char* kSizes[] = {"50KB", "2MB"};
  // Registers 2 operations × 2 sizes × 3 libraries, twelve benchmarks. For example, op Write,
  // which 1 and the second library give BM_Write/rapidjson/2MB.
  for (const char* op : {"Read", "Write"}) {
    for (int which = 0; which < 2; ++which) {
      for (const Lib& lib : kLibs) {
        std::string name = std::string("BM_") + op + "/" + lib.name + "/" + kSizes[which];
        auto fn = std::string_view(op) == "Read" ? lib.read : lib.write;
        // fn and which are captured by value because the loop variables are gone by the time the
        // benchmark runs.
        benchmark::RegisterBenchmark(name.c_str(), [fn, which](benchmark::State& s) { fn(s, which); })
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

// --dump_documents=DIR writes the two documents to DIR (for profiling a
// reader or writer on its own) and exits.
bool dump_documents(int argc, char** argv) {
  // Only the first matching argument is used; the function returns after handling it.
  constexpr std::string_view kFlag = "--dump_documents=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) != kFlag) continue;
    // The directory is taken as given, so an empty value writes the files at the filesystem root.
    std::string dir(arg.substr(kFlag.size()));
    const char* names[] = {"/doc_50KB.json", "/doc_2MB.json"};
    for (int which = 0; which < 2; ++which) {
      std::string path = dir + names[which];
      std::FILE* f = std::fopen(path.c_str(), "wb");
      // A failed open or a short write ends the process through die, so a partial dump never
      // returns true.
      if (f == nullptr || std::fwrite(document(which).data(), 1, document(which).size(), f) != document(which).size())
        die("cannot write the documents");
      std::fclose(f);
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before benchmark::Initialize, so the custom flag never reaches
  // ReportUnrecognizedArguments, which would otherwise reject it.
  if (dump_documents(argc, argv)) return 0;
  register_all();
  benchmark::Initialize(&argc, argv);
  // Exits with 1 on any argument the library did not consume.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Calling document() here builds both documents before the first benchmark and records their
  // exact sizes in the report context.
  benchmark::AddCustomContext("doc_50KB_bytes", std::to_string(document(0).size()));
  benchmark::AddCustomContext("doc_2MB_bytes", std::to_string(document(1).size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
