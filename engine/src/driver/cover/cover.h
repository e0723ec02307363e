// Covers: curtains, blinds and shutters. A Cover is one cover entity's
// configuration, built when the driver is created and never changed: its
// plan, property-name prefix and group, its settings, the DP roles of its
// position, set position, motor commands and tilt, and its command words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/role.h"
#include "json/record.h"
#include "json/value.h"

namespace kovi::cover {

// Where a cover's motion state comes from: the device's own control
// reports, inference from positions and commands, or nothing.
enum class StateSource : std::uint8_t { Control, Inferred, None };

constexpr auto enum_names(json::Tag<StateSource>) {
  return json::enumeration<StateSource>("enum StateSource", "control", "inferred", "none");
}

struct Cover {
  std::uint64_t plan = 0;
  std::string prefix;
  std::optional<std::string> group;
  bool hazardous = false;
  json::Value defaults;  // the rule pack's "cover_defaults"
  json::Value settings;  // the defaults with the overrides applied
  std::optional<data::Role> cur;   // reports the current position
  std::optional<data::Role> setp;  // sets a target position
  std::optional<data::Role> ins;   // takes motor commands
  std::optional<data::Role> tilt;  // slat tilt
  bool position_choice = false;    // offers "position_from_target"
  std::vector<std::string> switches;
  json::Value words;  // the candidate command map names
  json::Shell shell{};  // the object the cover was read from, for writing it back
};

constexpr auto record_fields(json::Tag<Cover>) {
  using json::field;
  return json::record<Cover>("struct Cover", json::kArrayForm, field("plan", &Cover::plan),
                             field("prefix", &Cover::prefix), field("group", &Cover::group),
                             field("hazardous", &Cover::hazardous), field("defaults", &Cover::defaults),
                             field("settings", &Cover::settings), field("cur", &Cover::cur),
                             field("setp", &Cover::setp), field("ins", &Cover::ins), field("tilt", &Cover::tilt),
                             field("position_choice", &Cover::position_choice),
                             field("switches", &Cover::switches), field("words", &Cover::words),
                             json::shell(&Cover::shell));
}

}  // namespace kovi::cover
