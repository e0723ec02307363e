// kovi simulate: a device over time, as a host would drive it: the driver
// created, the session's inputs fed at their times, the timers it sets
// fired when the clock passes them, and a timeline a person can read.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "terminal.h"
#include "watch.h"

namespace kovi_cli {

namespace {

using kovi::json::Value;

// Right-aligns the seconds in ten columns with three decimals, so 2.5 prints as "     2.500" and
// timeline lines line up.
std::string clock(double at) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10.3f", at);
  return buf;
}

// The colour of an output's line on a terminal.
std::string painted_output(const Value& o) {
  // The colour follows the output's "type"; any other type is printed without colour.
  const std::string text = describe_output(o);
  const std::string_view type = o.get("type").as_string();
  if (type == "value") return paint(Paint::Value, text);
  if (type == "send_message") return paint(Paint::Message, text);
  if (type == "set_timer" || type == "cancel_timer") return paint(Paint::Timer, text);
  if (type == "reject") return paint(Paint::Bad, text);
  if (type == "absent" || type == "descriptor") return paint(Paint::Faint, text);
  return text;
}

// In JSON mode each step is one object per line holding "at", "input" and either "outputs" or
// "error", never both. Otherwise the clock and input come first, with outputs and any error
// indented beneath them.
void print_step(const HostStep& s, bool json) {
  if (json) {
    Value line = Value::object(3);
    line.append("at", Value(s.at));
    line.append("input", s.input);
    // An empty error string means the step succeeded.
    if (s.error.empty())
      line.append("outputs", s.outputs);
    else
      line.append("error", Value(s.error));
    std::cout << kovi::json::to_json(line) << '\n';
    return;
  }
  std::cout << paint(Paint::Time, clock(s.at)) << "  " << paint(Paint::Input, describe_input(s.input)) << '\n';
  for (const Value& o : s.outputs.items()) std::cout << "              " << painted_output(o) << '\n';
  if (!s.error.empty()) std::cout << "              " << error_line(s.error) << '\n';
}

// The host's view of the device: each property with its type and value.
void print_view(const Value& driver, bool json) {
  // Property names and types come from the assembly's descriptor. Values are looked up in the
  // driver's "values" under the same names.
  const Value& props = driver.get("assembly").get("descriptor").get("props");
  const Value& values = driver.get("values");
  if (json) {
    Value view = Value::object();
    for (const kovi::json::Member& p : props.members()) {
      Value entry = Value::object(2);
      entry.append("type", p.value.get("type"));
      entry.append("value", values.get(p.key()));
      view.append(p.key(), std::move(entry));
    }
    Value line = Value::object(1);
    line.append("properties", std::move(view));
    std::cout << kovi::json::to_json(line) << '\n';
    return;
  }
  // Names are padded to the longest one and types to at least 8 characters, so the value column
  // lines up.
  std::size_t width = 0;
  for (const kovi::json::Member& p : props.members()) width = std::max(width, p.key().size());
  std::cout << "\n" << paint(Paint::Heading, "the host's view") << "\n";
  for (const kovi::json::Member& p : props.members()) {
    std::string name(p.key());
    name.resize(width, ' ');
    std::string type(p.value.get("type").as_string());
    type.resize(std::max<std::size_t>(type.size(), 8), ' ');
    // find rather than get, so a property with no value yet prints "-".
    const Value* v = values.find(p.key());
    std::cout << "  " << name << "  " << paint(Paint::Faint, type) << "  "
              << (v ? paint(Paint::Value, kovi::json::to_json(*v)) : std::string("-")) << '\n';
  }
}

// --rules and --device must be readable JSON; --options and --session are read only when given. A
// file that cannot be read returns kMisused, and a host that cannot start returns kFailed.
int simulate_once(const Flags& flags) {
  Value rules, device, options;
  if (!read_json_file(*flags.get("--rules"), rules) || !read_json_file(*flags.get("--device"), device))
    return kMisused;
  if (const std::string* o = flags.get("--options"))
    if (!read_json_file(*o, options)) return kMisused;
  std::vector<SessionInput> session;
  const std::string* session_file = flags.get("--session");
  if (session_file && !read_session(*session_file, session)) return kMisused;

  const bool json = flags.switches.count("--json") > 0;
  auto host = Host::start(std::move(rules), device, options);
  if (!host) return kFailed;
  auto seen = [&](const HostStep& s) { print_step(s, json); };
  // Inputs are fed in file order at their own times, all through the same printer. run_out gets
  // that printer too, so its steps also appear in the timeline.
  if (session_file) {
    for (SessionInput& in : session) host->feed(in.at, std::move(in.input), seen);
    host->run_out(seen);
  } else {
    host->feed(0, kovi::json::read(R"({"type":"connected"})").value, seen);
    Value report = Value::object(3);
    report.append("type", Value("message"));
    report.append("channel", Value("state"));
    report.append("json", host->status_report());
    host->feed(0, std::move(report), seen);
    print_view(host->driver(), json);
  }
  // A run that printed steps can still exit kFailed when the host reports a failure.
  return host->failed() ? kFailed : kOk;
}

}  // namespace

int simulate(const std::vector<std::string>& args) {
  // --json and --watch are switches; the other four take a value.
  auto flags = read_flags(args, {"--rules", "--device", "--session", "--options"}, {"--json", "--watch"});
  if (!flags || !need(*flags, {"--rules", "--device"})) return kMisused;
  if (flags->switches.count("--watch")) {
    std::vector<std::string> files;
    // Only the files actually given are watched, and each change reruns the whole simulation.
    for (const char* f : {"--rules", "--device", "--session", "--options"})
      if (const std::string* name = flags->get(f)) files.push_back(*name);
    return watch(*flags, files, [&] { return simulate_once(*flags); });
  }
  return simulate_once(*flags);
}

}  // namespace kovi_cli
