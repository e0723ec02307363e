// The driver's outputs: each effect of a step, in the order it happened,
// for the host to act on. Written with "type" first, then the kind's
// members.
#pragma once

#include <string>
#include <variant>

#include "driver/reject_code.h"
#include "json/record.h"
#include "json/value.h"

namespace kovi::driver::out {

// The device descriptor, for the host to build its entities from.
struct Descriptor {
  json::Value desc;
};
// Property `prop` now has `value`.
struct PropValue {
  std::string prop;
  json::Value value;
};
// Property `prop` has no known value any more.
struct Absent {
  std::string prop;
};
// Event property `prop` fired with event kind `kind`.
struct Event {
  std::string prop;
  std::string kind;
};
// Send `json` ({"dps": {DP id: raw value}}) to the device on `channel`
// ("set").
struct SendMessage {
  std::string channel = "set";
  json::Value json;
};
// A command for `prop` was refused.
struct Reject {
  std::string prop;
  RejectCode code = RejectCode::InvalidValue;
  std::string reason;
};
// Start (or restart) timer `name` to expire after `after`.
struct SetTimer {
  std::string name;
  double after = 0.0;
};
// Stop timer `name`.
struct CancelTimer {
  std::string name;
};
// The settings block the host should store for the device.
struct SettingsChanged {
  json::Value block;
};

constexpr auto record_fields(json::Tag<Descriptor>) {
  return json::record<Descriptor>("struct Descriptor", json::kObjectForm,
                                  json::field<json::ObjectCodec>("desc", &Descriptor::desc));
}
constexpr auto record_fields(json::Tag<PropValue>) {
  return json::record<PropValue>("struct Value", json::kObjectForm, json::field("prop", &PropValue::prop),
                                 json::field("value", &PropValue::value));
}
constexpr auto record_fields(json::Tag<Absent>) {
  return json::record<Absent>("struct Absent", json::kObjectForm, json::field("prop", &Absent::prop));
}
constexpr auto record_fields(json::Tag<Event>) {
  return json::record<Event>("struct Event", json::kObjectForm, json::field("prop", &Event::prop),
                             json::field("kind", &Event::kind));
}
constexpr auto record_fields(json::Tag<SendMessage>) {
  return json::record<SendMessage>("struct SendMessage", json::kObjectForm,
                                   json::field("channel", &SendMessage::channel),
                                   json::field<json::ObjectCodec>("json", &SendMessage::json));
}
constexpr auto record_fields(json::Tag<Reject>) {
  return json::record<Reject>("struct Reject", json::kObjectForm, json::field("prop", &Reject::prop),
                              json::field("code", &Reject::code), json::field("reason", &Reject::reason));
}
constexpr auto record_fields(json::Tag<SetTimer>) {
  return json::record<SetTimer>("struct SetTimer", json::kObjectForm, json::field("name", &SetTimer::name),
                                json::field("after", &SetTimer::after));
}
constexpr auto record_fields(json::Tag<CancelTimer>) {
  return json::record<CancelTimer>("struct CancelTimer", json::kObjectForm,
                                   json::field("name", &CancelTimer::name));
}
constexpr auto record_fields(json::Tag<SettingsChanged>) {
  return json::record<SettingsChanged>("struct SettingsChanged", json::kObjectForm,
                                       json::field<json::ObjectCodec>("block", &SettingsChanged::block));
}

}  // namespace kovi::driver::out

namespace kovi::driver {

using Output = std::variant<out::Descriptor, out::PropValue, out::Absent, out::Event, out::SendMessage, out::Reject,
                            out::SetTimer, out::CancelTimer, out::SettingsChanged>;

namespace out {

// Declared beside the kinds, where lookup by the variant's kinds finds it.
constexpr auto record_fields(json::Tag<Output>) {
  return json::tagged<Output>("internally tagged enum Output", "type", "descriptor", "value", "absent", "event",
                              "send_message", "reject", "set_timer", "cancel_timer", "settings_changed");
}

}  // namespace out

}  // namespace kovi::driver
