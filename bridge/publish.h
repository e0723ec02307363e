// What the bridge publishes: a step's outputs as messages, a device's
// retained state (to publish again after a reconnection, or to clear when
// it is removed), the answers to requests and the bridge's own topics.
//
// Per output of a step, in order:
//   "descriptor"    <base>/<id>/descriptor, retained: the descriptor
//   "value"         <base>/<id>/<prop>, retained: the value's JSON text;
//                   for "available" also <base>/<id>/availability,
//                   retained: online / offline
//   "absent"        <base>/<id>/<prop>, retained, empty (clears it)
//   "event"         <base>/<id>/event/<prop>: the output without "type",
//                   {"prop": ..., "kind": ...}
//   "reject"        <base>/<id>/reject: the output, {"type": "reject",
//                   "prop", "code", "reason"}
//   "send_message"  <base>/device/<id>/send: its "json"
// Timers and settings are the device's business (devices.h), not messages.
// All QoS 1. A property name that cannot be a topic level is skipped with a
// warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "topics.h"
#include "transport.h"

namespace kovi::bridge {

class Publisher {
 public:
  explicit Publisher(const Topics& topics) : topics_(topics) {}

  std::vector<Outgoing> step(std::string_view id, const json::Value& outputs,
                             std::vector<std::string>& warnings) const;
  // The retained topics of a device from its driver state: the descriptor
  // (once described), its values and its availability.
  std::vector<Outgoing> retained(std::string_view id, const json::Value& state) const;
  // Empty retained messages on every retained topic of the device.
  std::vector<Outgoing> cleared(std::string_view id, const json::Value& state) const;

  // <base>/<id>/error: {"input": ..., "error": "..."}
  Outgoing error(std::string_view id, const json::Value& input, std::string_view message) const;
  // <base>/bridge/response: {"correlation": ..., "ok": true} or with "error".
  Outgoing response(const json::Value& correlation, bool ok, std::string_view error) const;
  Outgoing response(json::Value body) const;
  Outgoing bridge_state(bool online) const;
  Outgoing stats(const json::Value& figures) const;

  // Messages as JSON text [[topic, payload, qos, retain], ...] and back
  // (stored with a delivery).
  static std::string to_text(const std::vector<Outgoing>& messages);
  static std::vector<Outgoing> from_text(std::string_view text);

  const Topics& topics() const noexcept { return topics_; }

 private:
  // A property's value (null-pointer: absent, an empty retained message).
  void value(std::string_view id, std::string_view prop, const json::Value* v, std::vector<Outgoing>& out,
             std::vector<std::string>& warnings) const;
  const Topics& topics_;
};

}  // namespace kovi::bridge
