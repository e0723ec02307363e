// A cover's motion tracker: what the driver keeps between device reports
// to show the host whether the cover is open, closed, opening, closing or
// stopped, when the device does not say so itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/cover/cover.h"
#include "json/record.h"
#include "json/value.h"

namespace kovi::cover {

enum class MotionState : std::uint8_t { Open, Closed, Opening, Closing, Stopped };

constexpr auto enum_names(json::Tag<MotionState>) {
  return json::enumeration<MotionState>("enum MotionState", "open", "closed", "opening", "closing", "stopped");
}

struct Motion {
  std::string prop;                        // the property showing the state
  std::optional<std::string> group;
  std::optional<std::string> command;      // DP code of motor commands
  std::optional<std::string> target_code;  // DP code of the target position
  std::optional<std::string> position;     // DP code of the reported position
  json::Value words;                       // {"open", "close", "stop"} command values
  double settle = 0.0;                     // delay of the settle timer
  StateSource mode = StateSource::None;
  bool invert_report = false;
  std::optional<MotionState> state;
  std::optional<double> target;
  bool by_word = false;  // the move was started by a command word
  std::optional<double> last;  // the last reported position
  json::Shell shell{};           // the object the motion was read from, for writing it back
};

constexpr auto record_fields(json::Tag<Motion>) {
  using json::field;
  return json::record<Motion>("struct Motion", json::kArrayForm, field("prop", &Motion::prop),
                              field("group", &Motion::group), field("command", &Motion::command),
                              field("target_code", &Motion::target_code), field("position", &Motion::position),
                              field("words", &Motion::words), field("settle", &Motion::settle),
                              field("mode", &Motion::mode), field("invert_report", &Motion::invert_report),
                              field("state", &Motion::state), field("target", &Motion::target),
                              field("by_word", &Motion::by_word), field("last", &Motion::last),
                              json::shell(&Motion::shell));
}

}  // namespace kovi::cover
