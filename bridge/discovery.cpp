/*
 * Turns a device's descriptor and its driver's outputs into what a hub sees: one retained config
 * per entity, state payloads and event messages. entities() first groups properties into composite
 * lights and covers, by the descriptor's or a group's "kind", then maps each property left over
 * through the first fitting row of kMappings, falling back to a plain sensor. load() rebuilds a
 * HubView from stored driver state; step() updates the view from one step's outputs and returns,
 * in order, the clears for vanished entities, the new configs, the changed states and the events.
 * retained() and cleared() publish or blank a whole view, and commanded() maps a hub command's key
 * back to an entity and role. step(), retained() and cleared() return nothing while discovery is
 * off.
 */
#include "discovery.h"

#include <kovi/engine.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "json/writer.h"
#include "shard.h"

namespace kovi::bridge {

namespace {

// What a config is made from: the property's record and where the hub
// reads and writes it.
struct Source {
  // Held by reference, so a Source lives no longer than the descriptor member it points at;
  // entities() builds one per property, just for its derive loop.
  const json::Value& record;
  std::string state;    // <base>/<id>/hub/<key>
  std::string command;  // <base>/<id>/hub/<key>/set
};

using Derive = void (*)(const Source&, json::Value& config);

// A missing or null member leaves the config without the key rather than setting it to null.
void copy_if(const json::Value& from, std::string_view member, json::Value& config, std::string_view key) {
  if (const json::Value* v = from.find(member); v != nullptr && !v->is_null()) config.set(key, *v);
}

void state_topic(const Source& s, json::Value& c) { c.set("state_topic", json::Value(s.state)); }
void command_topic(const Source& s, json::Value& c) { c.set("command_topic", json::Value(s.command)); }
// Only numeric bounds are copied: a "min" given as the string "10" is dropped.
void bounds(const Source& s, json::Value& c) {
  for (std::string_view m : {"min", "max", "step"})
    if (s.record.get(m).is_number()) c.set(m, s.record.get(m));
}
void unit(const Source& s, json::Value& c) { copy_if(s.record, "unit", c, "unit_of_measurement"); }
void device_class(const Source& s, json::Value& c) { copy_if(s.record, "class", c, "device_class"); }
// Maps "series" gauge -> "measurement" and counter -> "total_increasing"; any other series, or
// none, sets no state_class.
void state_class(const Source& s, json::Value& c) {
  // How a hub keeps the number's history.
  static constexpr std::pair<std::string_view, std::string_view> kSeries[] = {{"gauge", "measurement"},
                                                                            {"counter", "total_increasing"}};
  for (const auto& [series, klass] : kSeries)
    if (s.record.get("series").as_string() == series) c.set("state_class", json::Value(klass));
}
// A missing or non-array "options" still sets the key, as an empty array.
void options(const Source& s, json::Value& c) { c.set("options", s.record.get("options").is_array() ? s.record.get("options") : json::Value::array()); }
// A read-only select becomes an enum sensor, with the select's options as the enum's values.
void enumeration(const Source& s, json::Value& c) {
  c.set("device_class", json::Value("enum"));
  options(s, c);
}
void event_types(const Source& s, json::Value& c) {
  c.set("event_types", s.record.get("options").is_array() ? s.record.get("options") : json::Value::array());
}

// A property type and whether it is writable -> the component and the
// config keys derived from the record. The first row that fits is taken.
enum class Access { Writable, ReadOnly, Any };
struct Mapping {
  std::string_view type;
  Access access;
  std::string_view component;
  std::vector<Derive> keys;
};
// mapping_of takes the first row whose type matches and whose access fits. Example:
// {"type":"number","rw":true} gives a "number" with command, state, bounds, unit and class;
// without rw it is a "sensor" with a state_class.
const std::vector<Mapping> kMappings = {
    {"binary", Access::Writable, "switch", {command_topic, state_topic, device_class}},
    {"binary", Access::ReadOnly, "binary_sensor", {state_topic, device_class}},
    {"number", Access::Writable, "number", {command_topic, state_topic, bounds, unit, device_class}},
    {"number", Access::ReadOnly, "sensor", {state_topic, unit, device_class, state_class}},
    {"select", Access::Writable, "select", {command_topic, state_topic, options}},
    {"select", Access::ReadOnly, "sensor", {state_topic, enumeration}},
    {"text", Access::Writable, "text", {command_topic, state_topic}},
    {"text", Access::ReadOnly, "sensor", {state_topic}},
    {"event", Access::Any, "event", {state_topic, event_types}},
    {"trigger", Access::Any, "button", {command_topic}},
};
// What a property no row fits becomes.
const Mapping kPlainSensor = {"", Access::Any, "sensor", {state_topic, unit}};

// Only a JSON true counts: "rw": "true" or "rw": 1 is read-only.
bool writable(const json::Value& record) { return record.get("rw").is_bool() && record.get("rw").as_bool(); }

// A type that is in no row gives null, and entities() then uses kPlainSensor and notes it; an Any
// row ignores rw.
const Mapping* mapping_of(const json::Value& record) {
  for (const Mapping& m : kMappings) {
    if (record.get("type").as_string() != m.type) continue;
    if (m.access == Access::Any || (m.access == Access::Writable) == writable(record)) return &m;
  }
  return nullptr;
}

// Devices of several properties that are one entity to a hub: the
// descriptor's "kind" (or a group's), and the properties by name (with the
// group's prefix), each of a type. An entity is made when its required
// members are there; the members it absorbs are not entities of their own.
struct Member {
  std::string_view role;
  std::string_view name;
  std::string_view type;
  // needs_rw: the property must be writable to fill this role.
  bool needs_rw;
  // required: without it no entity of this kind is made for the prefix.
  bool required;
  // absorbed: once taken, the property is no entity of its own; "mode" is not absorbed, so it also
  // shows as its own select.
  bool absorbed;
};
struct Composite {
  std::string_view kind;
  std::string_view component;
  std::string_view key_role;  // the key property's role
  std::vector<Member> members;
};
// Member names are looked up with the group's prefix: a group "left" of kind cover looks for
// "left_cover_state", "left_position" and so on. The key role is required in both kinds, so a
// complete composite always has a key.
const std::vector<Composite> kComposites = {
    {"light",
     "light",
     "on",
     {{"on", "power", "binary", true, true, true},
      {"brightness", "brightness", "number", true, false, true},
      {"colour_temperature", "colour_temperature", "number", true, false, true},
      {"colour", "colour", "text", true, false, true},
      {"mode", "mode", "select", false, false, false}}},
    {"cover",
     "cover",
     "state",
     {{"state", "cover_state", "select", false, true, true},
      {"position", "position", "number", false, false, true},
      {"set_position", "target", "number", true, false, true},
      {"control", "control", "select", true, false, true}}},
};

// A colour temperature in kelvin as the hub counts it, in mireds (rounded
// as asked); none for what is not a temperature a light can have (at most
// a million mireds), so that no number from a descriptor or a report
// overflows the conversion.
std::optional<std::int64_t> mireds(const json::Value& kelvin, double (*rounded)(double)) {
  // A value that is not a number gives none, before any division.
  if (!kelvin.is_number()) return std::nullopt;
  const double k = kelvin.as_double();
  // Written as a negation so a NaN also fails; k >= 1 keeps the result at most a million, and the
  // upper bound keeps the result at or above zero.
  if (!(k >= 1 && k <= 1e9)) return std::nullopt;
  // Example: 2700 K -> 1e6 / 2700 = 370.37, so ceil gives 371, floor 370, round 370.
  return static_cast<std::int64_t>(rounded(1e6 / k));
}

// The light's config keys beyond the common ones.
void light_keys(const json::Value& props, const HubEntity& e, json::Value& c) {
  c.set("schema", json::Value("json"));
  json::Value modes = json::Value::array();
  if (const std::string* p = e.member("colour_temperature")) {
    const json::Value& r = props.get(*p);
    modes.push_back(json::Value("color_temp"));
    // The hub counts colour temperature in mireds: the warmest is the most.
    if (auto m = mireds(r.get("max"), std::ceil)) c.set("min_mireds", json::Value(*m));
    if (auto m = mireds(r.get("min"), std::floor)) c.set("max_mireds", json::Value(*m));
  }
  if (e.member("colour")) modes.push_back(json::Value("rgb"));
  if (const std::string* p = e.member("brightness")) {
    c.set("brightness", json::Value(true));
    const json::Value& max = props.get(*p).get("max");
    // The property's max when it is a number of at least 1, else 100; a max of 0.5 or a missing
    // max gives 100.
    c.set("brightness_scale", max.is_number() && max.as_double() >= 1 ? max : json::Value(100));
    // "brightness" is a mode only when no colour mode is listed, and "onoff" only when nothing
    // else is.
    if (modes.empty()) modes.push_back(json::Value("brightness"));
  }
  if (modes.empty()) modes.push_back(json::Value("onoff"));
  c.set("supported_color_modes", std::move(modes));
}

// The device class is the descriptor's own "class", not the cover state property's.
void cover_keys(const json::Value& descriptor, const HubEntity& e, json::Value& c) {
  copy_if(descriptor, "class", c, "device_class");
  if (e.member("control") || e.member("set_position")) {
    c.set("payload_open", json::Value("OPEN"));
    c.set("payload_close", json::Value("CLOSE"));
    // Without a "control" member the stop payload is null; entities() then erases the key.
    c.set("payload_stop", e.member("control") ? json::Value("STOP") : json::Value());
  }
}

// ASCII letters, digits, '_' and '-' only; hub_name escapes every other byte.
bool is_key_safe(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

// A value in the hub's words: ON/OFF, a plain number or text; empty (the
// state is cleared) for null.
std::string plain(const json::Value* v) {
  // A missing or null value gives an empty payload, which on a retained topic clears it; numbers
  // and other values go out as JSON text, e.g. 21.5 -> "21.5".
  if (v == nullptr || v->is_null()) return {};
  if (v->is_bool()) return v->as_bool() ? "ON" : "OFF";
  if (v->is_string()) return std::string(v->as_string());
  return json::to_json(*v);
}

// "#rrggbb" -> {"r", "g", "b"}; null when it is not one.
json::Value rgb_of(std::string_view hex) {
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  if (hex.size() != 7 || hex[0] != '#') return json::Value();
  unsigned channel[3];
  for (int i = 0; i < 3; ++i) {
    const int high = digit(hex[1 + 2 * i]), low = digit(hex[2 + 2 * i]);
    if (high < 0 || low < 0) return json::Value();
    channel[i] = static_cast<unsigned>(high * 16 + low);
  }
  json::Value c = json::Value::object();
  c.append("r", json::Value(channel[0]));
  c.append("g", json::Value(channel[1]));
  c.append("b", json::Value(channel[2]));
  return c;
}

// The light's state: {"state", "brightness", "color_mode", "color", "color_temp"}.
std::string light_state(const HubView& view, const HubEntity& e) {
  auto value = [&](std::string_view role) -> const json::Value* {
    const std::string* p = e.member(role);
    const json::Value* v = p == nullptr ? nullptr : view.values.find(*p);
    return v == nullptr || v->is_null() ? nullptr : v;
  };
  json::Value s = json::Value::object();
  const json::Value* on = value("on");
  if (on == nullptr) return {};
  s.append("state", json::Value(on->is_bool() && on->as_bool() ? "ON" : "OFF"));
  if (const json::Value* b = value("brightness"); b != nullptr && b->is_number()) s.append("brightness", *b);
  const json::Value* mode = value("mode");
  const bool has_ct = e.member("colour_temperature") != nullptr, has_rgb = e.member("colour") != nullptr;
  // The mode comes from which members exist: colour temperature first, then rgb, then brightness,
  // then onoff.
  std::string_view color_mode = has_ct ? "color_temp" : has_rgb ? "rgb" : e.member("brightness") ? "brightness" : "onoff";
  // With both colour temperature and colour, a set mode other than "white" switches to rgb; a
  // missing mode stays color_temp.
  if (has_ct && has_rgb && mode != nullptr && mode->as_string() != "white") color_mode = "rgb";
  s.append("color_mode", json::Value(color_mode));
  if (const json::Value* c = value("colour"); c != nullptr && c->is_string()) {
    json::Value rgb = rgb_of(c->as_string());
    if (!rgb.is_null()) s.append("color", std::move(rgb));
  }
  // A kelvin out of range (see mireds) leaves color_temp out instead of failing the state.
  if (const json::Value* k = value("colour_temperature"); k != nullptr)
    if (auto m = mireds(*k, std::round)) s.append("color_temp", json::Value(*m));
  return json::to_json(s);
}

}  // namespace

// Each escape starts with '-' and a literal '-' becomes "--", so escapes never collide with text:
// "a.b-c" -> "a-2eb--c". The result holds only key-safe characters, never a '.'.
std::string hub_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '-') {
      out += "--";
    } else if (is_key_safe(ch)) {
      out += ch;
    } else {
      out += '-';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  // A lone "-" is nothing else's name.
  return out.empty() ? "-" : out;
}

// The first member with that role; the pointer is into members and holds only while members is
// unchanged.
const std::string* HubEntity::member(std::string_view role) const {
  for (const auto& [r, p] : members)
    if (r == role) return &p;
  return nullptr;
}

bool HubEntity::uses(std::string_view prop) const {
  for (const auto& m : members)
    if (m.second == prop) return true;
  return false;
}

// A light or cover takes commands only on its command roles' properties (light: on; cover: state
// and set_position), so a light's brightness key finds nothing. Any other entity matches on its
// own key, as role "value", only if it has a command_topic. The first entity in order wins.
const HubEntity* HubView::commanded(std::string_view key, std::string& role) const {
  // The roles whose hub topic takes commands, by component.
  static constexpr std::pair<std::string_view, std::string_view> kCommandRoles[] = {
      {"light", "on"}, {"cover", "state"}, {"cover", "set_position"}};
  for (const HubEntity& e : entities) {
    bool composite = false;
    for (const auto& [component, r] : kCommandRoles) {
      if (e.component != component) continue;
      composite = true;
      if (const std::string* p = e.member(r); p != nullptr && *p == key) {
        role = r;
        return &e;
      }
    }
    if (!composite && e.key == key && e.config.find("command_topic") != nullptr) {
      role = "value";
      return &e;
    }
  }
  return nullptr;
}

// Example: base "kovi", id "lamp.1" -> "kovi_lamp-2e1".
std::string Discovery::node_id(std::string_view id) const {
  return hub_name(topics_.base()) + "_" + hub_name(id);
}

// <discovery>/<component>/<node>/<object>/config, with the object already made key-safe by
// hub_name.
std::string Discovery::config_topic(std::string_view component, std::string_view id, std::string_view object) const {
  return topics_.discovery() + "/" + std::string(component) + "/" + node_id(id) + "/" + std::string(object) + "/config";
}

// Returns no entities when "props" is not an object; otherwise composites first, then one entity
// per property left.
std::vector<HubEntity> Discovery::entities(std::string_view id, const json::Value& descriptor,
                                           std::vector<std::string>& notes) const {
  std::vector<HubEntity> out;
  const json::Value& props = descriptor.get("props");
  if (!props.is_object()) return out;
  const std::string node = node_id(id);

  // The common keys: names, the device block, availability.
  json::Value device = json::Value::object();
  json::Value identifiers = json::Value::array();
  identifiers.push_back(json::Value(node));
  // The descriptor's identifiers name the device; a product id names every
  // device of the product, so it cannot be one (the hub would merge them).
  for (const json::Member& m : descriptor.get("identifiers").members()) {
    const std::string_view k = m.key();
    if (m.value.is_string() && !(k.size() >= 10 && k.substr(k.size() - 10) == "product_id"))
      identifiers.push_back(json::Value(std::string(k) + ":" + std::string(m.value.as_string())));
  }
  device.append("identifiers", std::move(identifiers));
  device.append("name", descriptor.get("label").is_string() ? descriptor.get("label") : json::Value(id));
  copy_if(descriptor, "vendor", device, "manufacturer");
  copy_if(descriptor, "model", device, "model");
  // Matches the node id bridge_config() gives the bridge, so every device hangs under the bridge.
  device.append("via_device", json::Value(hub_name(topics_.base()) + "_bridge"));
  json::Value availability = json::Value::array();
  auto available_at = [&](std::string topic) {
    json::Value a = json::Value::object();
    a.append("topic", json::Value(std::move(topic)));
    a.append("payload_available", json::Value("online"));
    a.append("payload_not_available", json::Value("offline"));
    availability.push_back(std::move(a));
  };
  // The bridge's state always gates availability, and with availability_mode "all" a device's own
  // availability topic, added when it has a property "available", must be online too.
  available_at(topics_.bridge_state());
  if (props.find("available") != nullptr) available_at(topics_.availability(id));
  json::Value origin = json::Value::object();
  origin.append("name", json::Value("kovi-bridge"));
  origin.append("sw_version", json::Value(KOVI_ENGINE_VERSION));

  // Returns a reference into out that a later push_back can invalidate; each caller is done with
  // it before the next make.
  auto make = [&](std::string_view component, const std::string& key, json::Value name,
                  const json::Value& record) -> HubEntity& {
    HubEntity e;
    e.component = std::string(component);
    e.key = key;
    e.object = hub_name(key);
    json::Value& c = e.config = json::Value::object();
    c.append("name", std::move(name));
    // The node and object ids never hold a ".", so the pair reads one way.
    c.append("unique_id", json::Value(node + "." + e.object));
    c.append("object_id", json::Value(node + "_" + e.object));
    c.append("device", device);
    c.append("origin", origin);
    c.append("availability", availability);
    c.append("availability_mode", json::Value("all"));
    const std::string_view category = record.get("category").as_string();
    // Only "config" and "diagnostic" become an entity category; any other category is dropped.
    if (category == "config" || category == "diagnostic") c.append("entity_category", json::Value(category));
    out.push_back(std::move(e));
    return out.back();
  };

  // Properties taken by a composite; a later composite cannot take them again, and the
  // per-property loop skips them.
  std::vector<std::string> placed;  // absorbed into a composite
  // The main entity (no prefix), then each group's.
  std::vector<std::pair<std::string, std::string>> kinds;  // prefix, kind
  // The main kind has an empty prefix; a group "left" gets the prefix "left_".
  if (descriptor.get("kind").is_string()) kinds.emplace_back("", std::string(descriptor.get("kind").as_string()));
  for (const json::Member& g : descriptor.get("groups").members())
    if (g.value.get("kind").is_string()) kinds.emplace_back(std::string(g.key()) + "_", std::string(g.value.get("kind").as_string()));
  for (const auto& [prefix, kind] : kinds) {
    for (const Composite& comp : kComposites) {
      if (comp.kind != kind) continue;
      std::vector<std::pair<std::string, std::string>> members;
      bool complete = true;
      for (const Member& m : comp.members) {
        const std::string name = prefix + std::string(m.name);
        const json::Value* r = props.find(name);
        const bool fits = r != nullptr && r->get("type").as_string() == m.type && (!m.needs_rw || writable(*r)) &&
                          std::find(placed.begin(), placed.end(), name) == placed.end();
        if (fits) members.emplace_back(std::string(m.role), name);
        else if (m.required) complete = false;
      }
      // An incomplete kind tries the next composite; the break after a made entity allows at most
      // one composite per prefix.
      if (!complete) continue;
      std::string key;
      for (const auto& [role, p] : members)
        if (role == comp.key_role) key = p;
      const json::Value& record = props.get(key);
      // The main composite gets a null name; a group's gets the group's name without the trailing
      // '_', e.g. "left".
      HubEntity& e = make(comp.component, key, prefix.empty() ? json::Value() : json::Value(prefix.substr(0, prefix.size() - 1)), record);
      e.members = std::move(members);
      for (const Member& m : comp.members)
        if (m.absorbed)
          if (const std::string* p = e.member(m.role)) placed.push_back(*p);
      if (comp.component == "light") {
        e.config.set("command_topic", json::Value(topics_.hub_command(id, key)));
        e.config.set("state_topic", json::Value(topics_.hub_state(id, key)));
        light_keys(props, e, e.config);
      } else {
        e.config.set("state_topic", json::Value(topics_.hub_state(id, key)));
        // A cover takes commands on its key only when it can be controlled or positioned.
        if (e.member("control") || e.member("set_position"))
          e.config.set("command_topic", json::Value(topics_.hub_command(id, key)));
        if (const std::string* p = e.member("position"))
          e.config.set("position_topic", json::Value(topics_.hub_state(id, *p)));
        if (const std::string* p = e.member("set_position"))
          e.config.set("set_position_topic", json::Value(topics_.hub_command(id, *p)));
        cover_keys(descriptor, e, e.config);
      }
      // A stop the cover cannot take is no key at all.
      if (e.config.get("payload_stop").is_null()) e.config.erase("payload_stop");
      break;
    }
  }

  for (const json::Member& m : props.members()) {
    const std::string prop(m.key());
    // Availability is every entity's, not an entity.
    if (prop == "available" || m.value.get("role").as_string() == "available") continue;
    if (std::find(placed.begin(), placed.end(), prop) != placed.end()) continue;
    // A name property_problem rejects gets no entity.
    if (!property_problem(prop).empty()) continue;  // never published (publish.h warns)
    const Mapping* mapping = mapping_of(m.value);
    if (mapping == nullptr) {
      mapping = &kPlainSensor;
      // The type is written as JSON, so a missing type shows as null in the note.
      notes.push_back("device " + std::string(id) + ": property " + prop + " (type " +
                      json::to_json(m.value.get("type")) + ") has no hub mapping; it is a plain sensor");
    }
    const json::Value label = m.value.get("label").is_string() ? m.value.get("label") : json::Value(prop);
    HubEntity& e = make(mapping->component, prop, label, m.value);
    e.members.emplace_back("value", prop);
    const Source source{m.value, topics_.hub_state(id, prop), topics_.hub_command(id, prop)};
    for (Derive derive : mapping->keys) derive(source, e.config);
  }
  return out;
}

// Marks the view loaded and resets it even when discovery is off, keeping the stored values;
// entities are made only when the state says "described" and holds a descriptor object.
void Discovery::load(std::string_view id, HubView& view, const json::Value& state,
                     std::vector<std::string>& notes) const {
  view.loaded = true;
  view.descriptor = json::Value();
  view.entities.clear();
  view.values = state.get("values").is_object() ? state.get("values") : json::Value::object();
  if (!enabled()) return;
  if (state.get("described").is_bool() && state.get("described").as_bool() &&
      state.get("assembly").get("descriptor").is_object()) {
    view.descriptor = state.get("assembly").get("descriptor");
    view.entities = entities(id, view.descriptor, notes);
  }
}

// A null changed means every member is touched. A light sends one JSON state on its key's topic if
// any member changed; other entities send one retained plain payload per value, state or position
// member, never for a cover's command roles.
std::vector<Outgoing> Discovery::states(std::string_view id, const HubView& view, const HubEntity& e,
                                        const std::vector<std::string>* changed) const {
  std::vector<Outgoing> out;
  auto touched = [&](std::string_view prop) {
    return changed == nullptr || std::find(changed->begin(), changed->end(), prop) != changed->end();
  };
  if (e.component == "event" || e.component == "button") return out;  // events, presses: no state
  if (e.component == "light") {
    bool any = false;
    for (const auto& m : e.members) any = any || touched(m.second);
    if (any) out.push_back({topics_.hub_state(id, e.key), light_state(view, e), 1, true});
    return out;
  }
  for (const auto& [role, prop] : e.members) {
    // A cover's state and position are read; what it is sent to, not.
    if (role != "value" && role != "state" && role != "position") continue;
    if (touched(prop)) out.push_back({topics_.hub_state(id, prop), plain(view.values.find(prop)), 1, true});
  }
  return out;
}

// Outputs are taken in order. A descriptor rebuilds the entities, replaces any configs from an
// earlier descriptor in the same list and marks every known value changed, so every state is sent
// again for the new entities.
std::vector<Outgoing> Discovery::step(std::string_view id, HubView& view, const json::Value& outputs,
                                      std::vector<std::string>& notes) const {
  std::vector<Outgoing> out;
  if (!enabled()) return out;
  std::vector<Outgoing> configs, events;
  std::vector<std::string> changed;
  for (const json::Value& o : outputs.items()) {
    const std::string_view type = o.get("type").as_string();
    if (type == "descriptor" && o.get("desc").is_object()) {
      std::vector<HubEntity> next = entities(id, o.get("desc"), notes);
      // An entity that is gone (or changed component) leaves no config
      // behind; the empty config goes out before the new ones.
      for (const HubEntity& before : view.entities) {
        bool kept = false;
        // An entity is kept when one with the same component and object id is still there; a new
        // component for the same key counts as gone.
        for (const HubEntity& after : next) kept = kept || (after.component == before.component && after.object == before.object);
        if (kept) continue;
        // Only states that had a payload are blanked, read from the values as they stand before
        // this descriptor.
        out.push_back({config_topic(before.component, id, before.object), std::string(), 1, true});
        for (Outgoing& s : states(id, view, before, nullptr))
          if (!s.payload.empty()) out.push_back({s.topic, std::string(), 1, true});
      }
      view.descriptor = o.get("desc");
      view.entities = std::move(next);
      configs.clear();
      for (const HubEntity& e : view.entities)
        configs.push_back({config_topic(e.component, id, e.object), json::to_json(e.config), 1, true});
      changed.clear();
      for (const json::Member& m : view.values.members()) changed.emplace_back(m.key());
    } else if (type == "value" || type == "absent") {
      const std::string prop(o.get("prop").as_string());
      if (type == "value")
        view.values.set(prop, o.get("value"));
      else
        view.values.erase(prop);
      if (std::find(changed.begin(), changed.end(), prop) == changed.end()) changed.push_back(prop);
    } else if (type == "event") {
      for (const HubEntity& e : view.entities) {
        if (e.component != "event" || e.key != o.get("prop").as_string()) continue;
        json::Value body = json::Value::object();
        body.append("event_type", o.get("kind"));
        // Sent to each event entity of that property, not retained, as {"event_type": <kind>}.
        events.push_back({topics_.hub_state(id, e.key), json::to_json(body), 1, false});
      }
    }
  }
  // Order of what goes out: the clears already in out, then configs, then states, then events, so
  // a state follows the config that names its topic.
  for (Outgoing& c : configs) out.push_back(std::move(c));
  for (const HubEntity& e : view.entities)
    for (Outgoing& s : states(id, view, e, &changed)) out.push_back(std::move(s));
  for (Outgoing& e : events) out.push_back(std::move(e));
  return out;
}

// All configs first, then each state that has a payload; a missing value is not sent as a clear.
std::vector<Outgoing> Discovery::retained(std::string_view id, const HubView& view) const {
  std::vector<Outgoing> out;
  if (!enabled()) return out;
  for (const HubEntity& e : view.entities)
    out.push_back({config_topic(e.component, id, e.object), json::to_json(e.config), 1, true});
  for (const HubEntity& e : view.entities)
    for (Outgoing& s : states(id, view, e, nullptr))
      if (!s.payload.empty()) out.push_back(std::move(s));
  return out;
}

// Blanks every config and every state topic of the view, payload or not.
std::vector<Outgoing> Discovery::cleared(std::string_view id, const HubView& view) const {
  std::vector<Outgoing> out;
  if (!enabled()) return out;
  for (const HubEntity& e : view.entities) {
    out.push_back({config_topic(e.component, id, e.object), std::string(), 1, true});
    for (Outgoing& s : states(id, view, e, nullptr)) out.push_back({s.topic, std::string(), 1, true});
  }
  return out;
}

// A connectivity sensor on the bridge's state topic, online/offline; its node is the via_device
// every device config names.
Outgoing Discovery::bridge_config() const {
  const std::string node = hub_name(topics_.base()) + "_bridge";
  json::Value c = json::Value::object();
  c.append("name", json::Value());
  c.append("unique_id", json::Value(node));
  c.append("object_id", json::Value(node));
  json::Value device = json::Value::object();
  json::Value identifiers = json::Value::array();
  identifiers.push_back(json::Value(node));
  device.append("identifiers", std::move(identifiers));
  device.append("name", json::Value("kovi-bridge " + topics_.base()));
  device.append("sw_version", json::Value(KOVI_ENGINE_VERSION));
  c.append("device", std::move(device));
  json::Value origin = json::Value::object();
  origin.append("name", json::Value("kovi-bridge"));
  origin.append("sw_version", json::Value(KOVI_ENGINE_VERSION));
  c.append("origin", std::move(origin));
  c.append("device_class", json::Value("connectivity"));
  c.append("entity_category", json::Value("diagnostic"));
  c.append("state_topic", json::Value(topics_.bridge_state()));
  c.append("payload_on", json::Value("online"));
  c.append("payload_off", json::Value("offline"));
  return {topics_.discovery() + "/binary_sensor/" + node + "/state/config", json::to_json(c), 1, true};
}

}  // namespace kovi::bridge
