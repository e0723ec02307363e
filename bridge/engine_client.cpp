/*
 * Builds each engine request as JSON text by hand, sends it through kovi_engine_eval and turns the
 * answer into a success flag, the answer's text and, on failure, a message. An answer counts as a
 * success by its leading bytes alone, without being parsed. The driver state answered by create
 * and carry is cut out between a fixed head and tail. A step's answer goes through
 * split_step_answer, so only its outputs are ever parsed. Driver states and the device and options
 * texts are spliced into requests as given, so they must already be JSON text.
 */
#include "engine_client.h"

#include <kovi/engine.h>

#include "json/reader.h"
#include "json/writer.h"

namespace kovi::bridge::engine {

namespace {

// These are matched byte for byte, so an answer with a space between any of these tokens does not
// match them.
constexpr std::string_view kOkHead = "{\"ok\":true,\"value\":";
constexpr std::string_view kDriverHead = "{\"ok\":true,\"value\":{\"driver\":";
constexpr std::string_view kDriverTail = "}}";

// The text as a JSON string literal, with its quotes and escapes, ready to splice into a request.
std::string quoted(std::string_view s) {
  std::string out;
  json::write_string(s, out);
  return out;
}

// The state of an answer {"ok":true,"value":{"driver":STATE}}.
bool driver_of(const Answer& a, std::string& state, std::string& error) {
  if (!a.ok) {
    error = a.error;
    return false;
  }
  // The answer must carry the head, the tail and at least two bytes of state between them;
  // anything else fails with the message below.
  const std::string_view t = a.text;
  if (t.size() < kDriverHead.size() + kDriverTail.size() + 2 || t.substr(0, kDriverHead.size()) != kDriverHead ||
      t.substr(t.size() - kDriverTail.size()) != kDriverTail) {
    error = "the engine answered without a driver state";
    return false;
  }
  // The state is the unparsed slice between head and tail, kept as the engine wrote it.
  state.assign(t.substr(kDriverHead.size(), t.size() - kDriverHead.size() - kDriverTail.size()));
  return true;
}

}  // namespace

Answer eval(const std::string& request) {
  Answer a;
  char* answer = kovi_engine_eval(request.c_str());
  if (answer == nullptr) {
    a.error = "the engine gave no answer";
    return a;
  }
  // The engine's buffer is copied before kovi_engine_free releases it, so the Answer owns its
  // text.
  a.text.assign(answer);
  kovi_engine_free(answer);
  // Success is decided by the prefix alone; any other answer is read for an "error" string, else
  // described by its first 200 bytes.
  if (a.text.compare(0, kOkHead.size(), kOkHead) == 0) {
    a.ok = true;
    return a;
  }
  json::ReadResult r = json::read(a.text);
  const json::Value& e = r.value.get("error");
  a.error = e.is_string() ? std::string(e.as_string()) : "the engine answered " + a.text.substr(0, 200);
  return a;
}

bool merge_rules(const std::vector<json::Value>& packs, json::Value& rules, std::string& error) {
  if (packs.empty()) {
    error = "no rule pack";
    return false;
  }
  // The first pack is the base and the rest are layers in order: three packs give base p0 and
  // layers [p1,p2], one pack gives empty layers.
  std::string request = "{\"op\":\"merge_rules\",\"base\":";
  json::write(packs[0], request);
  request += ",\"layers\":[";
  for (std::size_t i = 1; i < packs.size(); ++i) {
    if (i > 1) request += ',';
    json::write(packs[i], request);
  }
  request += "]}";
  Answer a = eval(request);
  if (!a.ok) {
    error = a.error;
    return false;
  }
  // The merged pack must be an object at value.rules of the answer; any other shape is a failure
  // even when the engine said ok.
  json::ReadResult r = json::read(a.text);
  const json::Value* merged = r.value.get("value").find("rules");
  if (!r.ok() || merged == nullptr || !merged->is_object()) {
    error = "the engine answered merge_rules without a pack";
    return false;
  }
  rules = *merged;
  return true;
}

bool install_rules(std::string_view rules_id, const json::Value& rules, std::string& error) {
  std::string request = "{\"op\":\"install_rules\",\"rules_id\":" + quoted(rules_id) + ",\"rules\":";
  json::write(rules, request);
  request += '}';
  Answer a = eval(request);
  if (!a.ok) error = a.error;
  return a.ok;
}

void remove_rules(std::string_view rules_id) {
  // The answer, and any failure in it, is dropped.
  eval("{\"op\":\"remove_rules\",\"rules_id\":" + quoted(rules_id) + "}");
}

bool create(std::string_view rules_id, std::string_view device, std::string_view options, std::string& state,
            std::string& error) {
  std::string request;
  request.reserve(device.size() + options.size() + 64);
  request += "{\"op\":\"create\",\"rules_id\":";
  request += quoted(rules_id);
  request += ",\"device\":";
  request += device;
  request += ",\"options\":";
  request += options;
  request += '}';
  return driver_of(eval(request), state, error);
}

Step handle(std::string_view rules_id, std::string_view state, double now, std::string_view input) {
  std::string request;
  request.reserve(state.size() + input.size() + 96);
  request += "{\"op\":\"handle\",\"rules_id\":";
  request += quoted(rules_id);
  request += ",\"driver\":";
  request += state;
  request += ",\"now\":";
  // The time goes in as a JSON number through write_float.
  json::write_float(now, request);
  request += ",\"input\":";
  request += input;
  request += '}';
  Answer a = eval(request);
  Step step;
  if (!a.ok) {
    step.error = std::move(a.error);
    return step;
  }
  // On success both the next state's text and the outputs array are filled; any other shape leaves
  // ok false.
  if (!split_step_answer(a.text, step.state, step.outputs)) {
    step.error = "the engine answered a step without a driver state and outputs";
    return step;
  }
  step.ok = true;
  return step;
}

bool carry(std::string_view new_state, std::string_view old_state, std::string& state, std::string& error) {
  std::string request;
  request.reserve(new_state.size() + old_state.size() + 48);
  request += "{\"op\":\"carry\",\"driver\":";
  request += new_state;
  request += ",\"old\":";
  request += old_state;
  request += '}';
  return driver_of(eval(request), state, error);
}

// The answer is {"ok":true,"value":{"driver":STATE,"outputs":OUTPUTS}}. The
// outputs are found from the end: the last ,"outputs":[ whose text up to
// the closing }} is exactly one JSON array. That text cannot stand inside
// a JSON string (a quote in a string is escaped, and a string's closing
// quote is never followed by a bare word), so every candidate is a member
// named "outputs" holding an array; one inside STATE comes before the real
// member and is never reached, one nested inside OUTPUTS does not reach to
// the end of the text.
bool split_step_answer(std::string_view answer, std::string& state, json::Value& outputs) {
  constexpr std::string_view kMarker = ",\"outputs\":[";
  if (answer.size() < kDriverHead.size() + kDriverTail.size() || answer.substr(0, kDriverHead.size()) != kDriverHead ||
      answer.substr(answer.size() - kDriverTail.size()) != kDriverTail)
    return false;
  const std::size_t start = kDriverHead.size();
  const std::size_t end = answer.size() - kDriverTail.size();
  std::size_t stop = end;
  while (stop > start) {
    // Each search looks only before the previous candidate, so candidates are tried from the last
    // one backwards.
    const std::size_t at = answer.rfind(kMarker, stop - 1);
    if (at == std::string_view::npos || at < start) return false;
    // value_at is the position of the '[' that opens the candidate array.
    const std::size_t value_at = at + kMarker.size() - 1;
    // Reading from the text cut at the tail means a candidate wins only when its array closes
    // exactly where the tail begins; for {"ok":true,"value":{"driver":S,"outputs":[1]}} the last
    // marker reads [1], ending there, and the state is S.
    json::ReadAt r = json::read_at(answer.substr(0, end), value_at, 2);
    if (r.ok && r.end == end && r.value.is_array()) {
      // The state's text runs from after the head up to the comma that starts the marker.
      state.assign(answer.substr(start, at - start));
      outputs = std::move(r.value);
      return true;
    }
    stop = at;
  }
  return false;
}

}  // namespace kovi::bridge::engine
