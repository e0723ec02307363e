/*
 * Turns a payload that the hub sent on an entity's command topic into command inputs for the
 * engine, each {"type":"command","prop":P,"value":V}. hub_command finds the entity and the
 * commanded role through HubView::commanded, picks the translator for that component and role from
 * kTranslations and runs it on a Request. A translator either appends inputs or sets an error. Any
 * error discards the inputs made so far, so a command is taken whole or not at all. Bounds, grids
 * and options come from the props records of the view's descriptor.
 */
#include "hub_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "json/reader.h"
#include "json/writer.h"

namespace kovi::bridge {

namespace {

// References to hub_command's arguments and result, valid only during one translation.
struct Request {
  const HubView& view;
  const HubEntity& entity;
  const std::string& prop;  // the key property
  std::string_view payload;
  HubCommand& out;
};

void command(HubCommand& out, std::string_view prop, json::Value value) {
  json::Value input = json::Value::object();
  input.append("type", json::Value("command"));
  input.append("prop", json::Value(prop));
  input.append("value", std::move(value));
  out.inputs.push_back(std::move(input));
}

// The descriptor's record of a property under "props", which holds min, max, step and options.
const json::Value& record(const HubView& view, std::string_view prop) {
  return view.descriptor.get("props").get(prop);
}

// A whole number or a decimal, as a hub writes one; nothing else (no
// JSON, no words).
bool number_of(std::string_view text, json::Value& out) {
  // The whole payload must read as one JSON value that is a finite number; words, objects and
  // trailing text are refused.
  json::ReadResult r = json::read(text);
  if (!r.ok() || !r.value.is_number() || !std::isfinite(r.value.as_double())) return false;
  out = std::move(r.value);
  return true;
}

void on_off(Request& r) {
  // Only the exact upper-case words are taken: ON is true, OFF is false.
  if (r.payload == "ON" || r.payload == "OFF")
    return command(r.out, r.prop, json::Value(r.payload == "ON"));
  r.out.error = "expected ON or OFF";
}

void number(Request& r) {
  json::Value v;
  if (!number_of(r.payload, v)) {
    r.out.error = "expected a number";
    return;
  }
  command(r.out, r.prop, std::move(v));
}

// The payload goes on unchanged as a string value.
void text(Request& r) { command(r.out, r.prop, json::Value(r.payload)); }

// Any payload presses the button: the value is always true.
void press(Request& r) { command(r.out, r.prop, json::Value(true)); }

// OPEN, CLOSE and STOP become open, close and stop; the control property is used when its options
// list the word, else open and close fall back to the set position's max and min. So CLOSE on a
// cover with only a set position whose min is 0 sends 0, and STOP there fails.
void cover_motion(Request& r) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"OPEN", "open"}, {"CLOSE", "close"}, {"STOP", "stop"}};
  std::string_view word;
  for (const auto& [hub, ours] : kWords)
    if (r.payload == hub) word = ours;
  if (word.empty()) {
    r.out.error = "expected OPEN, CLOSE or STOP";
    return;
  }
  if (const std::string* control = r.entity.member("control")) {
    const json::Value& options = record(r.view, *control).get("options");
    for (const json::Value& o : options.items())
      if (o.as_string() == word) return command(r.out, *control, json::Value(word));
  }
  // Without a motor command for it: open and close are the ends of the set
  // position.
  if (const std::string* target = r.entity.member("set_position"); target != nullptr && word != "stop") {
    const json::Value& end = record(r.view, *target).get(word == "open" ? "max" : "min");
    if (end.is_number()) return command(r.out, *target, end);
  }
  r.out.error = "the cover cannot " + std::string(word);
}

std::string hex_colour(double red, double green, double blue) {
  // Each channel is clamped to 0..255 and rounded: 255, 127.5 and 0 give "#ff8000".
  auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 255.0))); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(red), byte(green), byte(blue));
  return text;
}

// {"h": 0..360, "s": 0..100} at full value, or {"r", "g", "b"}.
bool colour_of(const json::Value& c, std::string& out) {
  auto n = [&](std::string_view k, double& v) {
    v = c.get(k).as_double();
    return c.get(k).is_number() && std::isfinite(v);
  };
  double r, g, b, h, s;
  if (n("r", r) && n("g", g) && n("b", b)) {
    out = hex_colour(r, g, b);
    return true;
  }
  if (n("h", h) && n("s", s)) {
    // The hue is brought into [0,360) and counted in sixths, and s becomes 0..1. For h=-30, s=100:
    // h is 5.5, the row is {1,0,x} with x=0.5, and the colour is "#ff0080".
    h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 60.0;
    s = std::clamp(s, 0.0, 100.0) / 100.0;
    const double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
    const double rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    // Keeps the row index within the table's six rows.
    const int i = std::min(5, static_cast<int>(h));
    // Saturation blends each channel toward white: s=0 gives 255 for every channel.
    auto channel = [&](int k) { return 255.0 * (1 - s * (1 - rgb[i][k])); };
    out = hex_colour(channel(0), channel(1), channel(2));
    return true;
  }
  return false;
}

// A number brought within the property's bounds and onto its grid.
json::Value within(const json::Value& rec, double v) {
  // A missing bound defaults to v itself, so that side does not limit; swapped bounds are put in
  // order by the clamp.
  const double min = rec.get("min").is_number() ? rec.get("min").as_double() : v;
  const double max = rec.get("max").is_number() ? rec.get("max").as_double() : v;
  v = std::clamp(v, std::min(min, max), std::max(min, max));
  if (const double step = rec.get("step").as_double(); rec.get("step").is_number() && step > 0)
    v = std::min(max, min + std::round((v - min) / step) * step);
  // Whole values below 9e15, where a double still holds every integer exactly, are sent as
  // integers.
  if (v == std::floor(v) && std::fabs(v) < 9e15) return json::Value(static_cast<std::int64_t>(v));
  return json::Value(v);
}

void light(Request& r) {
  json::ReadResult parsed = json::read(r.payload);
  if (!parsed.ok() || !parsed.value.is_object()) {
    r.out.error = "expected the light's JSON object";
    return;
  }
  const json::Value& j = parsed.value;
  // A state that is present but not ON or OFF, including one that is not a string, is refused
  // below.
  const std::string_view state = j.get("state").as_string();
  if (j.find("state") != nullptr && state != "ON" && state != "OFF") {
    r.out.error = "state: expected ON or OFF";
    return;
  }
  // OFF sends only the off command and ignores the other members of the JSON.
  if (state == "OFF") return command(r.out, r.prop, json::Value(false));
  if (state == "ON") command(r.out, r.prop, json::Value(true));
  if (const json::Value* m = j.find("color_temp")) {
    const std::string* p = r.entity.member("colour_temperature");
    if (p == nullptr || !m->is_number() || !(m->as_double() > 0)) {
      r.out.error = p == nullptr ? "the light has no colour temperature" : "color_temp: expected mireds above 0";
      return;
    }
    // The hub's mireds become kelvin by 1e6/m, so 250 mireds is 4000, then brought within the
    // property's bounds.
    command(r.out, *p, within(record(r.view, *p), 1e6 / m->as_double()));
  }
  if (const json::Value* c = j.find("color")) {
    const std::string* p = r.entity.member("colour");
    std::string hex;
    if (p == nullptr || !colour_of(*c, hex)) {
      r.out.error = p == nullptr ? "the light has no colour" : "color: expected {\"r\",\"g\",\"b\"} or {\"h\",\"s\"}";
      return;
    }
    command(r.out, *p, json::Value(hex));
  }
  if (const json::Value* b = j.find("brightness")) {
    const std::string* p = r.entity.member("brightness");
    if (p == nullptr || !b->is_number() || !std::isfinite(b->as_double())) {
      r.out.error = p == nullptr ? "the light has no brightness" : "brightness: expected a number";
      return;
    }
    // The hub's scale is the brightness's own (brightness_scale is its
    // max); 0 is its least.
    command(r.out, *p, within(record(r.view, *p), b->as_double()));
  }
  // An object with none of state, color_temp, color or brightness asks for nothing and fails.
  if (r.out.inputs.empty()) r.out.error = "the light's JSON asks for nothing";
}

// (component, role of the key property) -> how its payload reads.
using Translate = void (*)(Request&);
struct Translation {
  std::string_view component;
  std::string_view role;
  Translate translate;
};
// Looked up by component and role; a cover takes motion words on its state topic and plain numbers
// on its set_position topic, and any pair not listed takes no commands.
constexpr Translation kTranslations[] = {
    {"switch", "value", on_off},         {"number", "value", number},  {"select", "value", text},
    {"text", "value", text},             {"button", "value", press},   {"cover", "state", cover_motion},
    {"cover", "set_position", number},   {"light", "on", light},
};

}  // namespace

HubCommand hub_command(const HubView& view, std::string_view key, std::string_view payload) {
  HubCommand out;
  std::string role;
  const HubEntity* e = view.commanded(key, role);
  if (e == nullptr) {
    out.error = "no hub entity takes commands on " + std::string(key);
    return out;
  }
  const std::string* prop = e->member(role);
  for (const Translation& t : kTranslations) {
    if (t.component != e->component || t.role != role) continue;
    Request r{view, *e, *prop, payload, out};
    t.translate(r);
    // A failed translation leaves no inputs, even when some were made before the error.
    if (!out.error.empty()) out.inputs.clear();
    return out;
  }
  out.error = "a " + e->component + " takes no commands";
  return out;
}

}  // namespace kovi::bridge
