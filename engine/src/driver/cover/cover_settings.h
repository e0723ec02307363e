// A cover's settings as host-side switches: which ones a cover offers, and
// their current values.
#pragma once

#include <string_view>

#include "driver/cover/cover.h"
#include "json/value.h"

namespace kovi::cover {

// The cover's "state_source" setting read as a StateSource; none when it
// is missing or not one of the three names.
std::optional<StateSource> state_source(const Cover& cover) noexcept;

// Whether the cover exposes the setting as a switch: "state_source" with a
// position or control DP; "invert_position" with a position DP;
// "invert_set_position" with a set-position DP other than the position DP;
// "invert_control" with a control DP and no set-position DP;
// "invert_reported_motion" with a control DP when the state comes from
// control reports; "position_from_target" when the cover offers the
// choice; any other setting always.
bool offers_setting(const Cover& cover, std::string_view name) noexcept;

// The current value of a setting: "state_source" as its name (null when
// unset), any other setting a copy of its value (null when missing).
json::Value setting_value(const Cover& cover, std::string_view name);

}  // namespace kovi::cover
