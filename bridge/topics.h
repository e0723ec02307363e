// The topic layout, in both directions, and the checks on the names that
// go into topics: device ids, property names and the base topic.
//
//   <base>/device/<id>/input        device side -> bridge: one handle input
//   <base>/device/<id>/send         bridge -> device side: a message's "json"
//   <base>/<id>/<property>          a property's value (retained)
//   <base>/<id>/<property>/set      a command for the property
//   <base>/<id>/event/<name>        an event of the event property <name>
//   <base>/<id>/reject              a refused command
//   <base>/<id>/descriptor          the descriptor (retained)
//   <base>/<id>/availability        online / offline (retained)
//   <base>/<id>/error               a failed step
//   <base>/<id>/hub/<key>           a hub entity's state, in the hub's words
//   <base>/<id>/hub/<key>/set       a hub's command, in the hub's words
//   <prefix>/status                 the hub's birth (online) and will
//   <base>/bridge/state             online / offline (retained; the will)
//   <base>/bridge/devices/add       add a device at run time
//   <base>/bridge/devices/remove    remove a device
//   <base>/bridge/response          answers to those requests
//   <base>/bridge/stats             the bridge's figures
//
// A name (device id, property name) is 1 to 128 bytes of UTF-8 without the
// MQTT wildcards + and #, without /, and without control characters. The ids
// "bridge" and "device" are taken by the bridge's own topics, and the names
// of a device's own subtopics (event, reject, descriptor, availability,
// error, hub) cannot be property names. The hub's topics are there only
// with a discovery prefix (discovery on).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovi::bridge {

inline constexpr std::size_t kMaxNameBytes = 128;

// Why the text cannot be a device id / property name / base topic; empty
// when it can.
std::string id_problem(std::string_view id);
std::string property_problem(std::string_view name);
std::string base_problem(std::string_view base);

// What a message that reached the bridge asks for, by its topic.
enum class Inbound { DeviceInput, Command, HubCommand, HubStatus, AddDevice, RemoveDevice, Unknown };

struct InboundTopic {
  Inbound kind = Inbound::Unknown;
  std::string device;    // DeviceInput, Command, HubCommand
  std::string property;  // Command, HubCommand (the hub entity's key)
  // Set when the topic has the shape of `kind` but a name in it is not
  // acceptable; the message is then refused.
  std::string problem;
};

class Topics {
 public:
  // `discovery`: the hub's discovery prefix; empty: discovery is off, and
  // the hub's topics are not the bridge's business.
  explicit Topics(std::string base, std::string discovery = {})
      : base_(std::move(base)), discovery_(std::move(discovery)) {}
  const std::string& base() const noexcept { return base_; }
  const std::string& discovery() const noexcept { return discovery_; }

  InboundTopic parse(std::string_view topic) const;
  // What the bridge subscribes to (QoS 1).
  std::vector<std::string> subscriptions() const;

  std::string device_input(std::string_view id) const { return base_ + "/device/" + std::string(id) + "/input"; }
  std::string device_send(std::string_view id) const { return base_ + "/device/" + std::string(id) + "/send"; }
  std::string value(std::string_view id, std::string_view prop) const { return of(id, prop); }
  std::string command(std::string_view id, std::string_view prop) const { return of(id, prop) + "/set"; }
  std::string event(std::string_view id, std::string_view name) const { return of(id, "event") + "/" + std::string(name); }
  std::string reject(std::string_view id) const { return of(id, "reject"); }
  std::string descriptor(std::string_view id) const { return of(id, "descriptor"); }
  std::string availability(std::string_view id) const { return of(id, "availability"); }
  std::string error(std::string_view id) const { return of(id, "error"); }
  std::string hub_state(std::string_view id, std::string_view key) const { return of(id, "hub") + "/" + std::string(key); }
  std::string hub_command(std::string_view id, std::string_view key) const { return hub_state(id, key) + "/set"; }
  std::string hub_status() const { return discovery_ + "/status"; }

  std::string bridge_state() const { return base_ + "/bridge/state"; }
  std::string bridge_add() const { return base_ + "/bridge/devices/add"; }
  std::string bridge_remove() const { return base_ + "/bridge/devices/remove"; }
  std::string bridge_response() const { return base_ + "/bridge/response"; }
  std::string bridge_stats() const { return base_ + "/bridge/stats"; }

 private:
  std::string of(std::string_view id, std::string_view leaf) const {
    std::string t;
    t.reserve(base_.size() + id.size() + leaf.size() + 2);
    t += base_;
    t += '/';
    t += id;
    t += '/';
    t += leaf;
    return t;
  }
  std::string base_;
  std::string discovery_;
};

}  // namespace kovi::bridge
