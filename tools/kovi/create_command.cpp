// kovi create: the driver state a host would store for a device, or a
// summary of it a rule pack author can read.
#include <algorithm>
#include <iostream>
#include <string>

#include "cli.h"
#include "failure_place.h"
#include "json/writer.h"

namespace kovi_cli {

namespace {

using kovi::json::Value;

// A string is shown without quotes and null is shown as `none`; any other value becomes compact
// JSON, so the number 7 gives "7".
std::string text_or(const Value& v, std::string_view none) {
  if (v.is_string()) return std::string(v.as_string());
  return v.is_null() ? std::string(none) : kovi::json::to_json(v);
}

// Where a property's value comes from, as one phrase.
std::string source_of(const Value& driver, std::string_view name) {
  // A binding in the assembly takes precedence over a switch of the same name; a name in neither
  // is "device link" if it is "available" and "none" otherwise.
  if (const Value* b = driver.get("assembly").get("bindings").find(name)) {
    const Value& source = b->get("source");
    const std::string_view kind = source.get("kind").as_string();
    std::string out;
    if (kind == "layout") {
      // A layout source refers to its plan by its index in the driver's "plans" array.
      const Value& plan = driver.get("plans")[source.get("plan").as_uint()];
      out = "entity " + std::string(plan.get("platform").as_string()) + ":" + std::string(plan.get("key").as_string()) +
            ", row " + kovi::json::to_json(source.get("row"));
    } else if (kind == "dp") {
      out = "DP " + std::string(source.get("role").get("code").as_string());
      if (source.get("trigger").as_bool()) out += " (trigger, sends " + kovi::json::to_json(source.get("send")) + ")";
    } else if (kind == "machine") {
      out = "converter machine " + kovi::json::to_json(source.get("index"));
    } else {
      out = "cover motion tracker";
    }
    if (b->get("writable").as_bool()) out += ", writable";
    return out;
  }
  if (const Value* s = driver.get("switches").find(name)) {
    // Each switch is a pair [index, name], and the index is read as signed or unsigned, whichever
    // way the JSON holds it. A negative index means a delta setting: [-1, "x"] gives "setting
    // delta.x", and [0, "x"] gives "setting of cover 0: x".
    const std::int64_t index = (*s)[0].is_int() ? (*s)[0].as_int() : static_cast<std::int64_t>((*s)[0].as_uint());
    return index < 0 ? "setting delta." + std::string((*s)[1].as_string())
                     : "setting of cover " + std::to_string(index) + ": " + std::string((*s)[1].as_string());
  }
  return name == "available" ? "device link" : "none";
}

// A cover role that is null prints as "-".
std::string role_code(const Value& role) { return role.is_null() ? "-" : std::string(role.get("code").as_string()); }

// The summary: properties with types and sources, covers, machines and
// timers, and the size of the state.
void print_summary(const Value& driver) {
  const Value& device = driver.get("device");
  // The size shown is the length of the whole driver written as compact JSON.
  std::cout << "device " << text_or(device.get("id"), "?") << " (" << text_or(device.get("product_name"), "no product name")
            << "), driver state " << kovi::json::to_json(driver).size() << " bytes\n";

  const Value& props = driver.get("assembly").get("descriptor").get("props");
  // Property names are padded to the longest name and types to at least 8 characters, so the
  // source column lines up.
  std::size_t width = 0;
  for (const kovi::json::Member& p : props.members()) width = std::max(width, p.key().size());
  std::cout << counted(props.size(), "property", "properties") << '\n';
  for (const kovi::json::Member& p : props.members()) {
    std::string name(p.key());
    name.resize(width, ' ');
    std::string type = text_or(p.value.get("type"), "?");
    type.resize(std::max<std::size_t>(type.size(), 8), ' ');
    std::cout << "  " << name << "  " << type << "  " << source_of(driver, p.key()) << '\n';
  }

  const Value& covers = driver.get("covers");
  std::cout << counted(covers.size(), "cover", "covers") << '\n';
  std::size_t i = 0;
  for (const Value& c : covers.items()) {
    // Covers are numbered from 0 in array order, each with the DP codes of its roles.
    std::cout << "  " << i++ << "  group " << text_or(c.get("group"), "-") << ", position " << role_code(c.get("cur"))
              << ", target " << role_code(c.get("setp")) << ", control " << role_code(c.get("ins")) << ", tilt "
              << role_code(c.get("tilt")) << (c.get("hazardous").as_bool() ? ", hazardous" : "") << '\n'
              << "     settings " << kovi::json::to_json(c.get("settings")) << '\n';
  }
  // Motions are listed under the covers and have no count line of their own.
  for (const Value& m : driver.get("motions").items())
    std::cout << "  motion of " << m.get("prop").as_string() << ": mode " << m.get("mode").as_string() << ", settle "
              << kovi::json::to_json(m.get("settle")) << '\n';

  const Value& machines = driver.get("machines");
  std::cout << counted(machines.size(), "machine", "machines") << '\n';
  for (const Value& m : machines.items()) {
    std::string names;
    for (const kovi::json::Member& p : m.get("config").get("props").members())
      names += (names.empty() ? "" : ", ") + std::string(p.key());
    std::cout << "  declarative converter: " << (names.empty() ? "no properties" : names) << '\n';
  }
  const Value& timers = driver.get("timers");
  std::cout << counted(timers.size(), "timer", "timers") << '\n';
  for (const Value& t : timers.items()) std::cout << "  " << t.as_string() << '\n';
  std::cout << "delta " << kovi::json::to_json(driver.get("delta")) << '\n';
}

}  // namespace

// The rule pack, device and optional host options are read straight into the request's slots, so
// the engine gets the files' JSON as it is; an unreadable file ends the command with kMisused
// before anything is sent.
int create(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules", "--device", "--options"}, {"--summary"});
  if (!flags || !need(*flags, {"--rules", "--device"})) return kMisused;
  Value request = Value::object();
  request.set("op", Value("create"));
  if (!read_json_file(*flags->get("--rules"), request.slot("rules")) ||
      !read_json_file(*flags->get("--device"), request.slot("device")))
    return kMisused;
  if (const std::string* options = flags->get("--options"))
    if (!read_json_file(*options, request.slot("options"))) return kMisused;

  auto created = evaluate(request);
  // evaluate has already printed the engine's error. The place of the failure is added beneath it,
  // indented two blanks, only when creation_failure_place finds one.
  if (!created) {
    const std::string place = creation_failure_place(request.get("rules"), request.get("device"), request.get("options"));
    if (!place.empty()) std::cout << "  " << place << '\n';
    return kFailed;
  }
  const Value& driver = created->get("driver");
  // --summary replaces the full indented driver state with the readable summary.
  if (flags->switches.count("--summary"))
    print_summary(driver);
  else
    std::cout << pretty(driver) << '\n';
  return kOk;
}

}  // namespace kovi_cli
