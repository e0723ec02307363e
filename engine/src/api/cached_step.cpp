#include "api/cached_step.h"

#include <utility>

#include "base/rule_pack.h"
#include "driver/config_cache.h"
#include "driver/handle.h"
#include "json/reader.h"
#include "json/written_text.h"
#include "rules/fingerprint.h"
#include "rules/registry.h"

namespace kovi {

namespace {

using json::Value;

constexpr std::string_view kStepAnswer = "{\"ok\":true,\"value\":{\"driver\":";

// The members a driver state leads with, which the cache holds.
constexpr std::string_view kConfigurationMembers[] = {"device",   "block",      "plans",    "adapter",
                                                      "switches", "own_blocks", "assembly", "covers"};

// The run-time members kept as text to be read against the cache: the
// machines, whose configurations it holds.
constexpr std::string_view kCarriedMembers[] = {"machines"};

bool json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Reads an object's members from text[at] on (after its "{", or after
// what came before them), each with `member(key, position)`, which reads
// the value there and returns where it ends (kNoPosition to give up).
// Returns the position after the object's "}", or kNoPosition.
template <typename Member>
std::size_t members(std::string_view text, std::size_t at, bool first, int depth, Member&& member) {
  auto skip = [&] {
    while (at < text.size() && json_space(text[at])) ++at;
  };
  for (;;) {
    skip();
    if (at >= text.size()) return json::kNoPosition;
    if (text[at] == '}' && first) return at + 1;
    if (!first) {
      if (text[at] == '}') return at + 1;
      if (text[at] != ',') return json::kNoPosition;
      ++at;
      skip();
    }
    first = false;
    if (at >= text.size() || text[at] != '"') return json::kNoPosition;
    json::ReadAt key = json::read_at(text, at, depth);
    if (!key.ok || !key.value.is_string()) return json::kNoPosition;
    at = key.end;
    skip();
    if (at >= text.size() || text[at] != ':') return json::kNoPosition;
    ++at;
    skip();
    at = member(key.value.as_string(), at);
    if (at == json::kNoPosition) return json::kNoPosition;
  }
}

}  // namespace

std::optional<json::SplicedText> answer_cached_step(std::string_view text) {
  if (driver::config_cache_capacity() == 0) return std::nullopt;
  std::size_t at = 0;
  while (at < text.size() && json_space(text[at])) ++at;
  if (at >= text.size() || text[at] != '{') return std::nullopt;

  Value op, rules, rules_id, now, input, rest;
  bool seen[6] = {};  // op, rules, rules_id, now, input, driver: each once
  std::optional<driver::CachedState> found;
  auto once = [&](std::size_t i) { return !std::exchange(seen[i], true); };
  const std::size_t end = members(text, at + 1, true, 1, [&](std::string_view key, std::size_t pos) {
    if (key == "driver") {
      if (!once(5) || text[pos] != '{') return json::kNoPosition;
      found = driver::find_configuration(text, pos, 1);
      if (!found) return json::kNoPosition;
      // The run-time members; a configuration member again (whose last
      // value would count) is left to the usual reading.
      json::ReadAt r = json::read_rest(text, found->end, 2, kCarriedMembers);
      if (!r.ok) return json::kNoPosition;
      for (std::string_view k : kConfigurationMembers)
        if (r.value.find(k) != nullptr) return json::kNoPosition;
      rest = std::move(r.value);
      return r.end;
    }
    json::ReadAt v = json::read_at(text, pos, 1);
    if (!v.ok) return json::kNoPosition;
    Value* slot = nullptr;
    if (key == "op") {
      if (!once(0) || !v.value.is_string() || v.value.as_string() != "handle") return json::kNoPosition;
      slot = &op;
    } else if (key == "rules") {
      slot = once(1) ? &rules : nullptr;
    } else if (key == "rules_id") {
      slot = once(2) ? &rules_id : nullptr;
    } else if (key == "now") {
      slot = once(3) ? &now : nullptr;
    } else if (key == "input") {
      slot = once(4) ? &input : nullptr;
    } else {
      return v.end;  // a member no step reads
    }
    if (slot == nullptr) return json::kNoPosition;  // a member given twice
    *slot = std::move(v.value);
    return v.end;
  });
  if (end == json::kNoPosition || !found || !seen[0]) return std::nullopt;
  for (std::size_t i = end; i < text.size(); ++i)
    if (!json_space(text[i])) return std::nullopt;

  // The rule pack, as every Ruled operation gets it.
  RulePackRef held;
  const RulePack* pack = nullptr;
  if (!rules.is_null()) {
    Result<RulePackRef> built = rules::build_rule_pack(std::move(rules));
    if (!built.ok()) return std::nullopt;
    held = std::move(built).value();
    pack = held.get();
  } else {
    Result<const RulePack*> installed = rules::lookup_rules(rules_id.as_string());
    if (!installed.ok()) return std::nullopt;
    pack = installed.value();
  }
  json::SplicedText out;
  out.own().reserve(4096);
  out.own().append("{\"ok\":true,\"value\":");
  if (!driver::handle_cached(std::move(*found), std::move(rest), now, std::move(input), *pack, out))
    return std::nullopt;
  out.own().push_back('}');
  return out;
}

void offer_step_answer(const Value& request, std::string_view envelope) {
  if (driver::config_cache_capacity() == 0 || request.get("op").as_string() != "handle" ||
      envelope.substr(0, kStepAnswer.size()) != kStepAnswer)
    return;
  driver::remember_configuration(envelope.substr(kStepAnswer.size()));
}

}  // namespace kovi
