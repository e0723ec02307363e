// Fuzzes driver steps end to end, as a host runs them: requests through
// the host entry point (kovi_engine_eval) against stored driver states.
// Built as kovi_fuzz_cache (KOVI_FUZZ_CACHE_DIFFERENTIAL), every step is
// also answered without the configuration cache and three times with it,
// and the answers must be the same, byte for byte.
//
// The input is a JSON document
//   {"pack": ID, "state": STATE, "steps": [STEP, ...]}
// where ID names one of the rule packs installed at start-up (KOVI_FUZZ_PACKS:
// "starter", the starter pack; "create", the creation tables' pack;
// "other", the minimal example pack), STATE is a driver state as a host
// stores it and each STEP is one of the lines of a session:
//   {"now": N, "input": I, "patch_driver": P, "rules_id": ID}
//       "handle" with the current state (P merged into it first, when
//       given) at the host's time N (the last step's time plus one when
//       absent); ID, when given, is the pack of this step alone
//   {"create": {"device": D, "options": O}}   "create"; the state becomes current
//   {"pack": ID}                              later steps use pack ID
//   {"save": NAME} / {"carry": NAME}          keep the current state / "carry"
//                                             from a kept one into it
//   {"settings": ...}                         "settings" of the current state
// The steps are taken in order, at most kMaxSteps of them. Every answer
// that succeeds with a state makes that state current: what the engine
// hands a host is what the host sends back next.
//
// A state whose "rules_fingerprint" is no installed pack's is given the
// fingerprint of the step's pack, so that recordings made with an older
// pack still step (a host can send any fingerprint it likes; the engine
// must cope with a state that does not match the pack's plans).
//
// Every answer must be a well-formed envelope and never "engine panic"
// (as in kovi_fuzz_eval). A state the engine answers must read back as a
// consistent driver state, and a step must never make "seq" smaller: it
// counts device reports and only grows.
//
// The seeds (scripts/fuzz.sh, fuzz/step_seeds.py) are the example
// recordings, cut into a seed per recorded step with the state before it,
// and the session tables with their devices inlined; fuzz/steps.dict holds
// 64-bit extremes and the names of the driver state's members. Half of the
// mutations are made on the document rather than its bytes (a number set
// to a 64-bit edge or moved by one, an array element repeated, an element
// or member removed), so that the numbers deep inside a state reach the
// edges of their ranges.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/config_cache.h"
#include "driver/driver.h"
#include "fuzz_input.h"
#include "json/reader.h"
#include "json/writer.h"
#include "kovi/engine.h"
#include "merge_patch.h"
#include "rules/fingerprint.h"

namespace {

using kovi::json::Value;

constexpr std::size_t kMaxSteps = 64;
constexpr std::string_view kEnginePanic = R"({"ok":false,"error":"engine panic"})";

struct Pack {
  std::string id;
  std::string fingerprint;
};

std::vector<Pack>& packs() {
  static std::vector<Pack> installed;
  return installed;
}

[[noreturn]] void fail(std::string_view why, std::string_view detail) {
  std::fprintf(stderr, "kovi_fuzz_steps: %.*s\n  %.*s\n", static_cast<int>(why.size()), why.data(),
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

std::string answer_to(const std::string& text) {
  char* response = kovi_engine_eval(text.c_str());
  if (response == nullptr) fail("no answer", text);
  std::string answer(response);
  kovi_engine_free(response);
  return answer;
}

// Sends a request through the host entry point; the answer as a value,
// after checking the envelope.
Value eval(const Value& request) {
  const std::string text = kovi::json::to_json(request);
#ifdef KOVI_FUZZ_CACHE_DIFFERENTIAL
  // Each step answered without the configuration cache, then three times
  // with it (the state seen, kept, found): the answers must be the same.
  if (request.get("op").as_string() == "handle") {
    const std::size_t capacity = kovi::driver::config_cache_capacity();
    kovi::driver::set_config_cache_capacity(0);
    const std::string uncached = answer_to(text);
    kovi::driver::set_config_cache_capacity(capacity);
    for (int round = 0; round < 3; ++round)
      if (answer_to(text) != uncached) fail("the configuration cache changed an answer", text);
  }
#endif
  const std::string answer = answer_to(text);
  if (answer == kEnginePanic) fail("engine panic", text);
  auto parsed = kovi::json::read(answer);
  const Value& v = parsed.value;
  const bool well_formed =
      parsed.ok() && v.is_object() && v.size() == 2 && v.members()[0].key() == "ok" &&
      v.members()[0].value.is_bool() &&
      (v.members()[0].value.as_bool() ? v.members()[1].key() == "value"
                                      : v.members()[1].key() == "error" && v.members()[1].value.is_string());
  if (!well_formed) fail("malformed answer", answer);
  return std::move(parsed.value);
}

// Reads a pack file and installs it under `id`, as a host does.
void install(std::string_view id, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = kovi::json::read(text);
  if (!doc.ok()) fail("pack does not read", path);
  Value request = Value::object(3);
  request.append("op", Value("install_rules"));
  request.append("rules_id", Value(id));
  request.append("rules", doc.value);
  if (!eval(request).get("ok").as_bool()) fail("pack does not install", path);
  packs().push_back(Pack{std::string(id), kovi::rules::rule_fingerprint(doc.value)});
}

// "id=path,id=path,..."
void install_all(std::string_view list) {
  while (!list.empty()) {
    const std::size_t end = list.find(',');
    const std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    install(entry.substr(0, eq), std::string(entry.substr(eq + 1)));
  }
}

const Pack& pack_named(const Value& id, const Pack& otherwise) {
  for (const Pack& p : packs())
    if (id.is_string() && p.id == id.as_string()) return p;
  return otherwise;
}

// The pack for `state`: the one its fingerprint names, else `chosen`,
// whose fingerprint the state then takes.
const Pack& pack_for(Value& state, const Pack& chosen) {
  const Value& fingerprint = state.get("rules_fingerprint");
  if (fingerprint.is_string() && fingerprint.as_string() == chosen.fingerprint) return chosen;
  for (const Pack& p : packs())
    if (fingerprint.is_string() && p.fingerprint == fingerprint.as_string()) return p;
  if (state.is_object()) state.set("rules_fingerprint", Value(chosen.fingerprint));
  return chosen;
}

// An integer of either form, for comparing.
__int128 integer_of(const Value& v) {
  if (v.is_uint()) return v.as_uint();
  if (v.is_int()) return v.as_int();
  return 0;
}

// The state in a successful answer, held to the driver records.
bool next_state(const Value& answer, Value& state, std::string_view op) {
  if (!answer.get("ok").as_bool()) return false;
  const Value* driver = answer.get("value").find("driver");
  if (driver == nullptr) fail("an answer without a state", op);
  auto back = kovi::driver::read_driver(*driver);
  if (!back.ok()) fail("the engine answered a state it does not read", back.error().message);
  state = *driver;
  return true;
}

struct Run {
  Value state;
  const Pack* pack;
  double now = 0;
  std::map<std::string, Value, std::less<>> saved;

  void handle(const Value& step) {
    Value driver = step.find("patch_driver") ? kovi_test::merge_patch(state, step.get("patch_driver")) : state;
    const Pack& p = pack_for(driver, pack_named(step.get("rules_id"), *pack));
    const Value& n = step.get("now");
    now = n.is_number() ? n.as_double() : now + 1;
    const Value before = driver.get("seq");

    Value request = Value::object(5);
    request.append("op", Value("handle"));
    request.append("rules_id", Value(p.id));
    request.append("driver", std::move(driver));
    request.append("now", n.is_null() ? Value(now) : n);
    request.append("input", step.get("input"));
    const Value answer = eval(request);
    if (!next_state(answer, state, "handle")) return;
    // "seq" counts device reports: a step adds to it or leaves it. (The
    // state read back, so it is an integer; `before` read too.)
    const Value& after = state.get("seq");
    if (integer_of(after) < integer_of(before))
      fail("seq went down", kovi::json::to_json(before) + " -> " + kovi::json::to_json(after));
  }

  void create(const Value& what) {
    Value request = Value::object(4);
    request.append("op", Value("create"));
    request.append("rules_id", Value(pack->id));
    request.append("device", what.get("device"));
    request.append("options", what.get("options"));
    next_state(eval(request), state, "create");
  }

  void carry(const Value& name) {
    auto it = saved.find(name.as_string());
    if (it == saved.end()) return;
    Value request = Value::object(3);
    request.append("op", Value("carry"));
    request.append("driver", state);
    request.append("old", it->second);
    next_state(eval(request), state, "carry");
  }

  void settings() {
    Value request = Value::object(2);
    request.append("op", Value("settings"));
    request.append("driver", state);
    (void)eval(request);
  }

  void step(const Value& s) {
    if (const Value* c = s.find("create")) return create(*c);
    if (const Value* id = s.find("pack")) {
      pack = &pack_named(*id, *pack);
      return;
    }
    if (const Value* name = s.find("save")) {
      saved[std::string(name->as_string())] = state;
      return;
    }
    if (const Value* name = s.find("carry")) return carry(*name);
    if (s.find("settings") != nullptr) return settings();
    if (s.find("input") != nullptr) handle(s);
  }
};

// ---- mutation ----------------------------------------------------------------
//
// Byte mutations seldom turn a number inside a state into another valid
// number, and almost never into one at the edge of a range. Half of the
// mutations therefore read the input as JSON and change one node: a number
// becomes an edge value or its neighbour, an array element is repeated
// (one more report, one more step), or an element or member goes away.

// Numbers at the edges of the 64-bit integer and float ranges.
const Value& edge_number(std::minstd_rand& rng) {
  static const Value kEdges[] = {
      Value(INT64_MAX),
      Value(INT64_MAX - 1),
      Value(INT64_MIN),
      Value(INT64_MIN + 1),
      Value(UINT64_MAX),
      Value(std::uint64_t{1} << 63),
      Value(std::uint64_t{1} << 32),
      Value(std::uint64_t{UINT32_MAX}),
      Value(std::int64_t{INT32_MIN}),
      Value(std::uint64_t{INT32_MAX}),
      Value((std::uint64_t{1} << 53) + 1),
      Value(0),
      Value(1),
      Value(-1),
      Value(1e308),
      Value(-1e308),
      Value(5e-324),
      Value(-0.0),
      Value(0.5),
      Value(9.223372036854776e18),
      Value(-9.223372036854776e18),
      Value(1.8446744073709552e19),
  };
  return kEdges[rng() % std::size(kEdges)];
}

// The integer next to `v`, up or down, when there is one.
Value neighbour(const Value& v, bool up) {
  const __int128 n = integer_of(v) + (up ? 1 : -1);
  if (n >= 0 && n <= static_cast<__int128>(UINT64_MAX)) return Value(static_cast<std::uint64_t>(n));
  if (n < 0 && n >= static_cast<__int128>(INT64_MIN)) return Value(static_cast<std::int64_t>(n));
  return v;
}

void collect(Value& v, std::vector<Value*>& nodes) {
  nodes.push_back(&v);
  if (v.is_array())
    for (Value& e : v.items()) collect(e, nodes);
  else if (v.is_object())
    for (kovi::json::Member& m : v.members()) collect(m.value, nodes);
}

bool mutate_json(Value& doc, std::minstd_rand& rng) {
  std::vector<Value*> nodes;
  collect(doc, nodes);
  std::vector<Value*> numbers, containers;
  for (Value* n : nodes) {
    if (n->is_number()) numbers.push_back(n);
    if (n->is_container() && !n->empty()) containers.push_back(n);
  }
  switch (rng() % 4) {
    case 0:
    case 1: {
      if (numbers.empty()) return false;
      Value& n = *numbers[rng() % numbers.size()];
      n = n.is_integer() && rng() % 2 ? neighbour(n, rng() % 2) : edge_number(rng);
      return true;
    }
    case 2: {
      std::vector<Value*> arrays;
      for (Value* c : containers)
        if (c->is_array()) arrays.push_back(c);
      if (arrays.empty()) return false;
      Value& a = *arrays[rng() % arrays.size()];
      const std::size_t i = rng() % a.size();
      Value copy = a[i];
      std::vector<Value> items(a.items().begin(), a.items().end());
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), std::move(copy));
      a = Value::array_from(items);
      return true;
    }
    default: {
      if (containers.empty()) return false;
      Value& c = *containers[rng() % containers.size()];
      const std::size_t i = rng() % c.size();
      if (c.is_object()) {
        const std::string key(c.members()[i].key());
        c.erase(key);
      } else {
        std::vector<Value> items(c.items().begin(), c.items().end());
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        c = Value::array_from(items);
      }
      return true;
    }
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                              unsigned int seed) {
  std::minstd_rand rng(seed);
  if (rng() % 2) {
    if (auto doc = kovi_fuzz::json_input(data, size); doc && mutate_json(*doc, rng)) {
      const std::string text = kovi::json::to_json(*doc);
      if (text.size() <= max_size) {
        std::memcpy(data, text.data(), text.size());
        return text.size();
      }
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  install_all(KOVI_FUZZ_PACKS);
  if (packs().empty()) fail("no rule packs", KOVI_FUZZ_PACKS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = kovi_fuzz::json_input(data, size);
  if (!doc || !doc->is_object()) return 0;
  Run run{doc->get("state"), &pack_named(doc->get("pack"), packs().front()), 0, {}};
  std::size_t taken = 0;
  for (const Value& s : doc->get("steps").items()) {
    if (taken++ == kMaxSteps) break;
    run.step(s);
  }
  run.settings();
  return 0;
}
