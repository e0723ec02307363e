/*
 * Drives the engine through its JSON host interface as a host would: send serializes each request,
 * evaluates it in the engine and parses the envelope. Host::start installs the rules and creates a
 * driver, and step advances that driver one input at a time. Host keeps the driver state between
 * steps and a list of pending timers built from set_timer and cancel_timer outputs, which
 * fire_due, feed and run_out fire in deadline order. read_session loads a session's timed inputs,
 * and describe_input and describe_output turn inputs and outputs into one-line text.
 */
#include "host.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "cli.h"
#include "terminal.h"
#include "failure_place.h"
#include "json/reader.h"
#include "json/writer.h"
#include "kovi/engine.h"

namespace kovi_cli {

using kovi::json::Value;

namespace {

// The envelope of a request through the host interface.
Value send(const Value& request) {
  // The engine hands back a buffer the caller must release; it is freed only after it has been
  // read into the envelope.
  char* response = kovi_engine_eval(kovi::json::to_json(request).c_str());
  auto envelope = kovi::json::read(response);
  kovi_engine_free(response);
  return std::move(envelope.value);
}

bool ok(const Value& envelope) {
  const Value& o = envelope.get("ok");
  // A missing or non-boolean "ok" counts as failure, so only an explicit true passes.
  return o.is_bool() && o.as_bool();
}

// Whether `text` starts with the word(s) `word` (an underscore of `word`
// matching a blank too), followed by the end or a separator.
bool starts_with_words(std::string_view text, std::string_view word) {
  // An empty word never matches. Example: word "requires_unmet" matches text "requires unmet: x",
  // the underscore standing for the blank, because the next character is ':'.
  if (word.empty() || text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (text[i] != word[i] && !(word[i] == '_' && text[i] == ' ')) return false;
  return text.size() == word.size() || text[word.size()] == ' ' || text[word.size()] == ':';
}

std::string_view drop_words(std::string_view text, std::size_t n) {
  // Drops the first n characters, then any colons and blanks after them, so "unsupported: no write
  // path" with n = 11 becomes "no write path".
  text.remove_prefix(n);
  while (!text.empty() && (text.front() == ':' || text.front() == ' ')) text.remove_prefix(1);
  return text;
}

// What a reject's reason says beyond the property and the code it is shown
// with: "unsupported: no write path" for code unsupported is "no write
// path", a reason that is the property's name alone says nothing more, and
// "target requires {...}" for requires_unmet is "{...}".
std::string reason_beyond(std::string_view reason, std::string_view prop, std::string_view code) {
  // Strips the property, then the code, then "requires" for requires_unmet, in that order. "target
  // requires {...}" with prop "target" loses "target" and then "requires", leaving "{...}"; a
  // reason that is only the property becomes empty.
  if (starts_with_words(reason, prop)) reason = drop_words(reason, prop.size());
  if (starts_with_words(reason, code)) reason = drop_words(reason, code.size());
  if (code == "requires_unmet" && starts_with_words(reason, "requires")) reason = drop_words(reason, 8);
  return std::string(reason);
}

std::string number(double d) {
  std::string out;
  kovi::json::write_float_plain(d, out);
  return out;
}

}  // namespace

bool read_session(const std::string& name, std::vector<SessionInput>& out) {
  // Starts at 0, so a first line with a negative time is refused as going back; equal times on
  // consecutive lines are allowed.
  double last = 0;
  return read_json_lines(name, [&](const Value& line, std::size_t n) {
    const std::string where = "kovi: " + name + ":" + std::to_string(n) + ": ";
    const Value& at = line.get("at");
    const Value& input = line.get("input");
    if (!line.is_object() || !at.is_number() || !std::isfinite(at.as_double()) || !input.is_object() ||
        !input.get("type").is_string()) {
      std::cerr << where << "not a session input: expected {\"at\": seconds, \"input\": {\"type\": ...}}\n";
      return false;
    }
    if (at.as_double() < last) {
      std::cerr << where << "time goes back (" << number(at.as_double()) << " after " << number(last) << ")\n";
      return false;
    }
    last = at.as_double();
    out.push_back({last, input});
    return true;
  });
}

std::optional<Host> Host::start(Value rules, const Value& device, const Value& options) {
  Host host;
  host.rules_id_ = "kovi-tool";
  host.device_ = device;
  Value install = Value::object();
  install.set("op", Value("install_rules"));
  install.set("rules_id", Value(host.rules_id_));
  install.set("rules", std::move(rules));
  Value installed = send(install);
  // `rules` was moved into the request, so the copy kept for failure reports is read back from it,
  // even when the install fails.
  host.rules_ = install.get("rules");
  if (!ok(installed)) {
    std::cout << error_line(installed.get("error").as_string()) << '\n';
    return std::nullopt;
  }
  Value create = Value::object();
  create.set("op", Value("create"));
  create.set("rules_id", Value(host.rules_id_));
  create.set("device", device);
  create.set("options", options);
  Value created = send(create);
  if (!ok(created)) {
    std::cout << error_line(created.get("error").as_string()) << '\n';
    // The rules from the install request help locate where creation failed; an empty place prints
    // no extra line.
    const std::string place = creation_failure_place(install.get("rules"), device, options);
    if (!place.empty()) std::cout << "  " << place << '\n';
    return std::nullopt;
  }
  // The created state becomes both the running state and the kept initial state; its
  // rules_fingerprint gives fingerprint().
  host.driver_ = std::move(*created.find("value")->find("driver"));
  host.created_ = host.driver_;
  host.fingerprint_ = std::string(host.driver_.get("rules_fingerprint").as_string());
  return host;
}

void Host::step(double at, Value input, const std::function<void(const HostStep&)>& seen) {
  Value request = Value::object(5);
  request.append("op", Value("handle"));
  request.append("rules_id", Value(rules_id_));
  // driver_ is moved into the request here, so both paths below must put a state back into it.
  request.append("driver", std::move(driver_));
  request.append("now", Value(at));
  request.append("input", input);
  Value answer = send(request);
  HostStep s;
  s.at = at;
  s.input = std::move(input);
  if (!ok(answer)) {
    // The host keeps the state it sent.
    driver_ = std::move(*request.find("driver"));
    // On failure the step has no outputs, s.driver stays null even when states are kept, and
    // failed_ stays set from then on.
    s.outputs = Value::array();
    s.error = std::string(answer.get("error").as_string());
    if (s.input.get("type").as_string() == "message") {
      // Only message inputs get a failure place, appended to the engine's error in parentheses.
      const std::string place = report_failure_place(rules_, driver_, s.input.get("json"));
      if (!place.empty()) s.error += " (" + place + ")";
    }
    failed_ = true;
    seen(s);
    return;
  }
  Value& value = *answer.find("value");
  driver_ = std::move(*value.find("driver"));
  s.outputs = std::move(*value.find("outputs"));
  for (const Value& o : s.outputs.items()) {
    const std::string_view type = o.get("type").as_string();
    const std::string name(o.get("name").as_string());
    if (type == "set_timer") {
      // A new set_timer replaces any pending timer of that name, so each name is pending at most
      // once; order_ grows with every set, so equal deadlines fire in setting order. Outputs are
      // handled in sequence, so a set then a cancel of one name in one step leaves nothing
      // pending.
      std::erase_if(pending_, [&](const Pending& p) { return p.name == name; });
      pending_.push_back({name, at + o.get("after").as_double(), order_++});
    } else if (type == "cancel_timer") {
      std::erase_if(pending_, [&](const Pending& p) { return p.name == name; });
    }
  }
  if (keep_states_) s.driver = driver_;
  seen(s);
}

bool Host::fire_due(double before, bool inclusive, const std::function<void(const HostStep&)>& seen) {
  const Pending* next = nullptr;
  // Picks the earliest deadline below `before` (or equal to it when inclusive), the lowest order
  // on a tie.
  for (const Pending& p : pending_)
    if ((p.deadline < before || (inclusive && p.deadline == before)) &&
        (next == nullptr || p.deadline < next->deadline || (p.deadline == next->deadline && p.order < next->order)))
      next = &p;
  if (next == nullptr) return false;
  // Copied before erasing, since `next` points into pending_ and erase_if would invalidate it. The
  // timer step runs at its deadline, not at the caller's time.
  const Pending due = *next;
  std::erase_if(pending_, [&](const Pending& p) { return p.name == due.name; });
  Value input = Value::object(2);
  input.append("type", Value("timer"));
  input.append("name", Value(due.name));
  step(due.deadline, std::move(input), seen);
  return true;
}

void Host::feed(double at, Value input, const std::function<void(const HostStep&)>& seen) {
  // Each fire scans again, so a timer set by a timer step and due by `at` also fires before the
  // input. Example: a at 10 (order 0), b at 10 (order 1), input at 10: a, then b, then the input.
  while (fire_due(at, true, seen)) {
  }
  step(at, std::move(input), seen);
}

void Host::run_out(const std::function<void(const HostStep&)>& seen, int limit) {
  // INFINITY with an exclusive bound admits every finite deadline; `limit` stops timers that keep
  // re-arming from running forever.
  for (int i = 0; i < limit && fire_due(INFINITY, false, seen); ++i) {
  }
}

Value Host::status_report() const {
  // The adapter's entries name the DP id of each code.
  Value report = Value::object();
  const Value& status = device_.get("status");
  // Each entry's first element names a status key; the report is keyed by the entry's key, entries
  // absent from the status are skipped, and the first entry for a key wins.
  for (const kovi::json::Member& e : driver_.get("adapter").get("entries").members()) {
    const Value* v = status.find(e.value[0].as_string());
    if (v != nullptr && report.find(e.key()) == nullptr) report.append(e.key(), *v);
  }
  return report;
}

std::string describe_input(const Value& input) {
  const std::string type(input.get("type").as_string());
  if (type == "message")
    return "message " + std::string(input.get("channel").as_string()) + " " + kovi::json::to_json(input.get("json"));
  if (type == "command")
    return "command " + std::string(input.get("prop").as_string()) + " = " + kovi::json::to_json(input.get("value"));
  if (type == "timer") return "timer " + std::string(input.get("name").as_string());
  if (type == "describe") {
    const std::size_t n = input.get("seed").size();
    // Two seeds give "describe with 2 seed inputs", one gives "seed input", zero gives "describe".
    // Unknown input types show as their type alone.
    return n ? "describe with " + std::to_string(n) + " seed input" + (n > 1 ? "s" : "") : "describe";
  }
  return type;
}

std::string describe_output(const Value& o) {
  const std::string type(o.get("type").as_string());
  const std::string prop(o.get("prop").as_string());
  if (type == "descriptor") return "descriptor with " + counted(o.get("desc").get("props").size(), "property", "properties");
  if (type == "value") return prop + " = " + kovi::json::to_json(o.get("value"));
  if (type == "absent") return prop + " has no value";
  if (type == "event") return "event " + prop + ": " + std::string(o.get("kind").as_string());
  if (type == "send_message") return "send " + kovi::json::to_json(o.get("json"));
  if (type == "reject") {
    const std::string code(o.get("code").as_string());
    // Example: prop "position", code "unsupported", reason "unsupported: no write path" gives
    // "rejected position: unsupported (no write path)"; an empty remainder drops the parentheses.
    const std::string reason = reason_beyond(o.get("reason").as_string(), prop, code);
    return "rejected " + prop + ": " + code + (reason.empty() ? "" : " (" + reason + ")");
  }
  if (type == "set_timer")
    return "timer " + std::string(o.get("name").as_string()) + " in " + number(o.get("after").as_double()) + " s";
  if (type == "cancel_timer") return "timer " + std::string(o.get("name").as_string()) + " cancelled";
  if (type == "settings_changed") return "settings " + kovi::json::to_json(o.get("block"));
  // Any other output type is shown as its whole JSON.
  return kovi::json::to_json(o);
}

}  // namespace kovi_cli
