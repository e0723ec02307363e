#include "recording.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "cli.h"
#include "json/writer.h"

namespace kovi_cli {

using kovi::json::Value;

namespace {

std::string shown(const Value& v) {
  std::string text = kovi::json::to_json(v);
  if (text.size() > 160) text = text.substr(0, 157) + "...";
  return text;
}

std::optional<std::string> differ(const Value& a, const Value& b, const std::string& path, std::string_view ignore,
                                  int depth) {
  auto report = [&] { return (path.empty() ? std::string("(whole)") : path) + ": recorded " + shown(a) + ", now " + shown(b); };
  if (a.type() != b.type() || depth > 256) return kovi::json::same(a, b) ? std::nullopt : std::optional(report());
  if (a.is_array()) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
      if (auto d = differ(a[i], b[i], path + "[" + std::to_string(i) + "]", ignore, depth + 1)) return d;
    if (a.size() != b.size()) return report();
    return std::nullopt;
  }
  if (a.is_object()) {
    for (const kovi::json::Member& m : a.members()) {
      if (!ignore.empty() && m.key() == ignore) continue;
      const std::string at = path.empty() ? std::string(m.key()) : path + "." + std::string(m.key());
      const Value* other = b.find(m.key());
      if (other == nullptr) return at + ": recorded " + shown(m.value) + ", now absent";
      if (auto d = differ(m.value, *other, at, ignore, depth + 1)) return d;
    }
    for (const kovi::json::Member& m : b.members()) {
      if ((!ignore.empty() && m.key() == ignore) || a.find(m.key()) != nullptr) continue;
      const std::string at = path.empty() ? std::string(m.key()) : path + "." + std::string(m.key());
      return at + ": recorded absent, now " + shown(m.value);
    }
    // The same members: their order is part of the text a host stores.
    if (kovi::json::to_json(a) != kovi::json::to_json(b)) return path + ": the same members in another order";
    return std::nullopt;
  }
  return kovi::json::same(a, b) ? std::nullopt : std::optional(report());
}

}  // namespace

Value recording_header(const Host& host, const Value& options) {
  Value h = Value::object(5);
  h.append("recording", Value(1));
  h.append("fingerprint", Value(host.fingerprint()));
  h.append("device", host.device());
  h.append("options", options);
  h.append("driver", host.created());
  return h;
}

Value recording_step(const HostStep& s) {
  Value line = Value::object(4);
  line.append("at", Value(s.at));
  line.append("input", s.input);
  if (s.error.empty()) {
    line.append("outputs", s.outputs);
    line.append("driver", s.driver);
  } else {
    line.append("error", Value(s.error));
  }
  return line;
}

std::optional<Recording> read_recording(const std::string& name) {
  Recording r;
  bool ok = read_json_lines(name, [&](const Value& line, std::size_t n) {
    const std::string where = "kovi: " + name + ":" + std::to_string(n) + ": ";
    if (r.header.is_null()) {
      if (!line.get("recording").is_number() || !line.get("fingerprint").is_string() ||
          !line.get("driver").is_object() || line.find("device") == nullptr) {
        std::cerr << where << "not a recording: the first line must be its header\n";
        return false;
      }
      if (line.get("driver").get("rules_fingerprint").as_string() != line.get("fingerprint").as_string()) {
        std::cerr << where << "the recorded driver was made with another pack than the recording names\n";
        return false;
      }
      r.header = line;
      return true;
    }
    const Value& at = line.get("at");
    const Value& input = line.get("input");
    const bool failed = line.get("error").is_string();
    if (!at.is_number() || !std::isfinite(at.as_double()) || !input.is_object() ||
        (!failed && (!line.get("outputs").is_array() || !line.get("driver").is_object()))) {
      std::cerr << where << "not a recorded step: expected {\"at\", \"input\", \"outputs\", \"driver\"}\n";
      return false;
    }
    if (!failed && line.get("driver").get("rules_fingerprint").as_string() != r.header.get("fingerprint").as_string()) {
      std::cerr << where << "the recorded driver was made with another pack than the recording names\n";
      return false;
    }
    r.steps.push_back(line);
    r.lines.push_back(n);
    return true;
  });
  if (!ok) return std::nullopt;
  if (r.header.is_null()) {
    std::cerr << "kovi: " << name << ": not a recording: it is empty\n";
    return std::nullopt;
  }
  return r;
}

std::optional<std::string> first_difference(const Value& recorded, const Value& now, std::string_view ignore) {
  if (ignore.empty() && kovi::json::to_json(recorded) == kovi::json::to_json(now)) return std::nullopt;
  return differ(recorded, now, "", ignore, 0);
}

}  // namespace kovi_cli
