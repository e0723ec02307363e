/*
 * Turns a device's step outputs, its stored driver state and the bridge's own answers into
 * Outgoing messages (topic, payload, qos, retain), with every topic name taken from Topics. step
 * walks the outputs in order and dispatches on each one's "type"; "value" and "absent" share the
 * private value helper, which also writes the availability topic for the "available" property.
 * retained rebuilds a device's retained topics from its state, and cleared empties them. to_text
 * and from_text turn a message list into JSON text and back, so it can be stored with a delivery.
 */
#include "publish.h"

#include "json/reader.h"
#include "json/writer.h"

namespace kovi::bridge {

namespace {

// Returns true when property_problem finds nothing. Otherwise it records a warning naming the
// device and the reason, and the caller publishes nothing for that property.
bool prop_ok(std::string_view id, std::string_view prop, std::vector<std::string>& warnings) {
  std::string problem = property_problem(prop);
  if (problem.empty()) return true;
  warnings.push_back("device " + std::string(id) + ": not published: " + problem);
  return false;
}

// Copies each member except "type", in order, so {"type":"event","prop":"p","kind":"k"} becomes
// {"prop":"p","kind":"k"}.
json::Value without_type(const json::Value& output) {
  json::Value out = json::Value::object();
  for (const json::Member& m : output.members())
    if (m.key() != "type") out.append(m.key(), m.value);
  return out;
}

}  // namespace

void Publisher::value(std::string_view id, std::string_view prop, const json::Value* v, std::vector<Outgoing>& out,
                      std::vector<std::string>& warnings) const {
  // A property that cannot be a topic level publishes nothing, not even its availability.
  if (!prop_ok(id, prop, warnings)) return;
  // A null v gives an empty retained payload, which clears the topic on the broker.
  out.push_back({topics_.value(id, prop), v == nullptr ? std::string() : json::to_json(*v), 1, true});
  // Availability is "online" only for a boolean true; absent, false or a non-boolean value such as
  // "yes" all give "offline".
  if (prop == "available")
    out.push_back({topics_.availability(id), v != nullptr && v->is_bool() && v->as_bool() ? "online" : "offline", 1, true});
}

std::vector<Outgoing> Publisher::step(std::string_view id, const json::Value& outputs,
                                      std::vector<std::string>& warnings) const {
  std::vector<Outgoing> out;
  // Messages keep the order of the outputs; an output with a type not listed here produces nothing
  // and no warning.
  for (const json::Value& o : outputs.items()) {
    const std::string_view type = o.get("type").as_string();
    if (type == "value") {
      value(id, o.get("prop").as_string(), &o.get("value"), out, warnings);
    } else if (type == "absent") {
      value(id, o.get("prop").as_string(), nullptr, out, warnings);
    } else if (type == "descriptor") {
      // A descriptor has no property, so it goes out without the prop_ok check.
      out.push_back({topics_.descriptor(id), json::to_json(o.get("desc")), 1, true});
    } else if (type == "event") {
      const std::string_view prop = o.get("prop").as_string();
      if (prop_ok(id, prop, warnings)) out.push_back({topics_.event(id, prop), json::to_json(without_type(o)), 1, false});
    } else if (type == "reject") {
      // The whole output, "type" included, is the payload.
      out.push_back({topics_.reject(id), json::to_json(o), 1, false});
    } else if (type == "send_message") {
      out.push_back({topics_.device_send(id), json::to_json(o.get("json")), 1, false});
    }
  }
  return out;
}

std::vector<Outgoing> Publisher::retained(std::string_view id, const json::Value& state) const {
  std::vector<Outgoing> out;
  std::vector<std::string> ignored;
  // The descriptor is republished only when "described" is a boolean true and the assembly's
  // descriptor is an object.
  if (state.get("described").is_bool() && state.get("described").as_bool()) {
    const json::Value& descriptor = state.get("assembly").get("descriptor");
    if (descriptor.is_object()) out.push_back({topics_.descriptor(id), json::to_json(descriptor), 1, true});
  }
  // Each stored value goes through value, so a stored "available" also republishes availability;
  // warnings land in ignored and are dropped.
  for (const json::Member& m : state.get("values").members()) value(id, m.key(), &m.value, out, ignored);
  return out;
}

std::vector<Outgoing> Publisher::cleared(std::string_view id, const json::Value& state) const {
  std::vector<Outgoing> out;
  std::vector<std::string> ignored;
  // First every property the descriptor declares, then below only stored values the descriptor
  // does not declare, so no topic is cleared twice.
  for (const json::Member& m : state.get("assembly").get("descriptor").get("props").members())
    if (prop_ok(id, m.key(), ignored)) out.push_back({topics_.value(id, m.key()), std::string(), 1, true});
  for (const json::Member& m : state.get("values").members())
    if (state.get("assembly").get("descriptor").get("props").find(m.key()) == nullptr && prop_ok(id, m.key(), ignored))
      out.push_back({topics_.value(id, m.key()), std::string(), 1, true});
  // Descriptor and availability are cleared unconditionally, whether or not they were ever
  // published.
  out.push_back({topics_.descriptor(id), std::string(), 1, true});
  out.push_back({topics_.availability(id), std::string(), 1, true});
  return out;
}

Outgoing Publisher::error(std::string_view id, const json::Value& input, std::string_view message) const {
  json::Value body = json::Value::object();
  body.append("input", input);
  body.append("error", json::Value(message));
  return {topics_.error(id), json::to_json(body), 1, false};
}

Outgoing Publisher::response(const json::Value& correlation, bool ok, std::string_view error) const {
  json::Value body = json::Value::object();
  body.append("correlation", correlation);
  body.append("ok", json::Value(ok));
  // The "error" member is present only when ok is false.
  if (!ok) body.append("error", json::Value(error));
  return response(std::move(body));
}

Outgoing Publisher::response(json::Value body) const {
  return {topics_.bridge_response(), json::to_json(body), 1, false};
}

Outgoing Publisher::bridge_state(bool online) const {
  return {topics_.bridge_state(), online ? "online" : "offline", 1, true};
}

// Stats go out at QoS 0 and unretained, unlike every other message built here.
Outgoing Publisher::stats(const json::Value& figures) const {
  return {topics_.bridge_stats(), json::to_json(figures), 0, false};
}

std::string Publisher::to_text(const std::vector<Outgoing>& messages) {
  // Each message becomes [topic, payload, qos, retain], e.g. ["b/d1/power","true",1,true].
  json::Value list = json::Value::array(messages.size());
  for (const Outgoing& m : messages) {
    json::Value item = json::Value::array(4);
    item.push_back(json::Value(m.topic));
    item.push_back(json::Value(m.payload));
    item.push_back(json::Value(m.qos));
    item.push_back(json::Value(m.retain));
    list.push_back(std::move(item));
  }
  return json::to_json(list);
}

std::vector<Outgoing> Publisher::from_text(std::string_view text) {
  std::vector<Outgoing> out;
  json::ReadResult r = json::read(text);
  for (const json::Value& item : r.value.items()) {
    // An item whose first four entries are not string, string, unsigned and bool is skipped rather
    // than failing the list.
    if (!item[0].is_string() || !item[1].is_string() || !item[2].is_uint() || !item[3].is_bool()) continue;
    // QoS is capped at 1: a stored 2 becomes 1, 0 stays 0.
    out.push_back({std::string(item[0].as_string()), std::string(item[1].as_string()),
                   item[2].as_uint() > 1 ? 1 : static_cast<int>(item[2].as_uint()), item[3].as_bool()});
  }
  return out;
}

}  // namespace kovi::bridge
