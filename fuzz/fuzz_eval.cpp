// Fuzzes the host entry point: any bytes, as a request text, must give a
// well-formed envelope, {"ok":true,"value":V} or {"ok":false,"error":S},
// and never crash, leak or hang. An "engine panic" answer is a finding too:
// the fault guard turned an internal fault into an envelope, and the input
// that caused it is wanted, so the target aborts on it.
//
// The seeds are the requests of the C ABI case tables (scripts/fuzz.sh
// extracts them with fuzz/case_seeds.py) besides fuzz/corpus: they carry
// valid inline rule packs, so the Ruled operations get past the pack check
// and the fuzzer mutates their plans, device descriptions and rule
// programs. fuzz/eval.dict holds the words those requests and packs use.
//
// Every input is answered on its own: packs an input installed are removed
// before the next one, so a finding replays from its input alone and the
// process registry does not grow over a long run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "kovi/engine.h"
#include "rules/registry.h"

namespace {

constexpr std::string_view kEnginePanic = R"({"ok":false,"error":"engine panic"})";

bool well_formed(const char* response) {
  auto parsed = kovi::json::read(response);
  const kovi::json::Value& v = parsed.value;
  return parsed.ok() && v.is_object() && v.size() == 2 && v.members()[0].key() == "ok" &&
         v.members()[0].value.is_bool() &&
         (v.members()[0].value.as_bool()
              ? v.members()[1].key() == "value"
              : v.members()[1].key() == "error" && v.members()[1].value.is_string());
}

// Empties the process registry. The ids are collected first: the visitor
// must not call back into the registry.
void forget_installed_packs() {
  auto& registry = kovi::rules::RuleRegistry::process();
  std::vector<std::string> ids;
  (void)registry.for_each([&](std::string_view id, const kovi::RulePack&) { ids.emplace_back(id); });
  for (const std::string& id : ids) (void)registry.remove(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  char* response = kovi_engine_eval(request.c_str());
  if (response == nullptr) std::abort();
  bool ok = well_formed(response);
  bool panic = std::string_view(response) == kEnginePanic;
  if (!ok || panic) std::fprintf(stderr, "kovi_fuzz_eval: response %s\n", response);
  kovi_engine_free(response);
  forget_installed_packs();
  if (!ok || panic) std::abort();
  return 0;
}
