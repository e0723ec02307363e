// Hub discovery: what a device's descriptor means to a hub that reads the
// discovery convention, and the retained messages that tell it.
//
// Each device becomes hub entities, one retained config message each on
//   <prefix>/<component>/<node id>/<object id>/config
// (node id from the base topic and the device id, object id from the
// entity's key property; both written in the hub's alphabet one to one by
// hub_name, so that two names never meet). The
// hub reads and commands an entity in its own words on the bridge's hub
// topics (topics.h): <base>/<id>/hub/<key> (ON/OFF, plain numbers and
// texts, a light's JSON) and <base>/<id>/hub/<key>/set.
//
// The mapping from property types and members to components is the table
// kMappings in discovery.cpp (docs/bridge.md shows it); a light or a cover
// made of several properties is one entity (kComposites). A property the
// tables cannot place is a plain sensor, with a note saying why.
//
// A HubView is what the bridge keeps of a device for the hub: its
// descriptor, the entities made of it and the values their states are made
// of. It is updated from each step's outputs, so that states are made
// without reading the driver state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "topics.h"
#include "transport.h"

namespace kovi::bridge {

struct HubEntity {
  std::string component;  // "switch", "light", "cover", ...
  std::string key;        // the key property: the hub topics' and the object id's name
  std::string object;     // object id
  // Role -> property: "value" for an entity of one property; a light's
  // "on", "brightness", "colour_temperature", "colour", "mode"; a cover's
  // "state", "position", "set_position", "control".
  std::vector<std::pair<std::string, std::string>> members;
  json::Value config;  // the config message's body

  const std::string* member(std::string_view role) const;
  bool uses(std::string_view prop) const;
};

struct HubView {
  bool loaded = false;
  json::Value descriptor;  // null until the device is described
  std::vector<HubEntity> entities;
  json::Value values = json::Value::object();

  // The entity whose hub command topic has this key, and the role of the
  // property there; nullptr when none.
  const HubEntity* commanded(std::string_view key, std::string& role) const;
};

class Discovery {
 public:
  // `topics.discovery()` is the prefix; empty: discovery is off and every
  // function returns no messages.
  explicit Discovery(const Topics& topics) : topics_(topics) {}
  bool enabled() const noexcept { return !topics_.discovery().empty(); }

  // The entities of a descriptor; `notes` say which properties became
  // plain sensors and why.
  std::vector<HubEntity> entities(std::string_view id, const json::Value& descriptor,
                                  std::vector<std::string>& notes) const;

  // The view of a device from its driver state (at start, or before its
  // first step in this run).
  void load(std::string_view id, HubView& view, const json::Value& state, std::vector<std::string>& notes) const;

  // A step's outputs: the view follows them; the messages are the empty
  // configs of entities a new descriptor no longer has, the configs of
  // its entities, the changed states and the events, in that order.
  std::vector<Outgoing> step(std::string_view id, HubView& view, const json::Value& outputs,
                             std::vector<std::string>& notes) const;
  // Every config of the device, then every state (after a hub's birth
  // message or a connection).
  std::vector<Outgoing> retained(std::string_view id, const HubView& view) const;
  // Empty retained messages on every config and state topic of the device
  // (it is removed).
  std::vector<Outgoing> cleared(std::string_view id, const HubView& view) const;
  // The bridge as a device of its own (its entities name it as via_device):
  // one connectivity sensor on <base>/bridge/state.
  Outgoing bridge_config() const;

  std::string node_id(std::string_view id) const;
  std::string config_topic(std::string_view component, std::string_view id, std::string_view object) const;

 private:
  std::vector<Outgoing> states(std::string_view id, const HubView& view, const HubEntity& e,
                               const std::vector<std::string>* changed) const;
  const Topics& topics_;
};

// A name in the hub's alphabet [a-zA-Z0-9_-], one to one: letters, digits
// and "_" stand for themselves, "-" is written "--" and any other byte "-"
// and two hex digits; the empty name is "-". So no two names ever meet,
// whatever a device's id or a property's name is.
std::string hub_name(std::string_view name);

}  // namespace kovi::bridge
