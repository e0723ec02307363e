// The driver's inputs: one event fed to a step. Written and read with
// "type" naming the kind.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace kovi::driver {

// How a device report came: on its own, as the answer to a query, or as a
// full-state snapshot.
enum class ReportChannel : std::uint8_t { Active, Passive, State };

constexpr auto enum_names(json::Tag<ReportChannel>) {
  return json::enumeration<ReportChannel>("enum ReportChannel", "active", "passive", "state");
}

namespace in {

// The device link came up / went down.
struct Connected {};
struct Disconnected {};
// A report from the device: raw DP values keyed by DP id, optionally with
// the device's timestamp "t".
struct Message {
  ReportChannel channel = ReportChannel::Active;
  json::Value json;
};
// The host asks to set property `prop` to `value`.
struct Command {
  std::string prop;
  json::Value value;
};
// A timer set by an earlier set_timer output has expired.
struct Timer {
  std::string name;
};
struct Describe;

}  // namespace in

using Input = std::variant<in::Connected, in::Disconnected, in::Message, in::Command, in::Timer, in::Describe>;

namespace in {

// Emit the descriptor (once) and replay the seed inputs.
struct Describe {
  std::vector<Input> seed;
};

constexpr auto record_fields(json::Tag<Connected>) {
  return json::record<Connected>("struct Connected", json::kObjectForm);
}
constexpr auto record_fields(json::Tag<Disconnected>) {
  return json::record<Disconnected>("struct Disconnected", json::kObjectForm);
}
constexpr auto record_fields(json::Tag<Message>) {
  return json::record<Message>("struct Message", json::kObjectForm, json::field("channel", &Message::channel),
                               json::field("json", &Message::json));
}
constexpr auto record_fields(json::Tag<Command>) {
  return json::record<Command>("struct Command", json::kObjectForm, json::field("prop", &Command::prop),
                               json::field("value", &Command::value, json::kOptional));
}
constexpr auto record_fields(json::Tag<Timer>) {
  return json::record<Timer>("struct Timer", json::kObjectForm, json::field("name", &Timer::name));
}
constexpr auto record_fields(json::Tag<Describe>) {
  return json::record<Describe>("struct Describe", json::kObjectForm,
                                json::field("seed", &Describe::seed, json::kOptional));
}

// Declared beside the kinds, where lookup by the variant's kinds finds it.
constexpr auto record_fields(json::Tag<Input>) {
  return json::tagged<Input>("internally tagged enum Input", "type", "connected", "disconnected", "message",
                             "command", "timer", "describe");
}

}  // namespace in

}  // namespace kovi::driver
