// The engine, as the bridge uses it: the requests it sends through the four
// functions of kovi/engine.h, built as text, and the answers read back, a
// failure as its message. A driver state is never read here: it goes into
// a request as the text the engine wrote and comes back as text (only a
// step's outputs are read).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kovi::bridge::engine {

// One request's answer: the value's text on success, the message on failure.
struct Answer {
  bool ok = false;
  std::string error;
  std::string text;  // the whole answer as the engine wrote it
};
Answer eval(const std::string& request);

// A driver step's result.
struct Step {
  bool ok = false;
  std::string error;
  std::string state;    // the next state, as the engine wrote it
  json::Value outputs;  // the array of outputs
};

// Layers the packs in order (the first is the base): the merged pack.
bool merge_rules(const std::vector<json::Value>& packs, json::Value& rules, std::string& error);
bool install_rules(std::string_view rules_id, const json::Value& rules, std::string& error);
void remove_rules(std::string_view rules_id);
// A new driver state for the device description with the options (both
// objects, as text).
bool create(std::string_view rules_id, std::string_view device, std::string_view options, std::string& state,
            std::string& error);
Step handle(std::string_view rules_id, std::string_view state, double now, std::string_view input);
// The delta counters of `old_state` carried into `new_state`.
bool carry(std::string_view new_state, std::string_view old_state, std::string& state, std::string& error);

// The value of a successful step's answer split into the state's text and
// the outputs, reading only the outputs; false when the answer is not one.
bool split_step_answer(std::string_view answer, std::string& state, json::Value& outputs);

}  // namespace kovi::bridge::engine
