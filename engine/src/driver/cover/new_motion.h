// A cover's motion tracker as driver creation starts it.
#pragma once

#include <string>

#include "driver/cover/cover.h"
#include "driver/cover/motion.h"
#include "json/value.h"

namespace kovi::cover {

// Whether the cover's state property is fed by a motion tracker: with the
// state source unset when the cover reports a position; "control" when it
// has a control DP; "inferred" when it reports a position and has either a
// control DP or a set-position DP other than the position DP; "none" never.
bool tracks_motion(const Cover& cover) noexcept;

// The tracker of `cover` showing its state as property `prop`: the DP
// codes of its control, set-position (when another DP than the position)
// and position roles, the control role's command words, the "settle"
// delay, the state source ("none" when unset) and "invert_reported_motion";
// nothing observed yet. `rules` is the rule pack document.
Motion new_motion(const Cover& cover, std::string prop, const json::Value& rules);

}  // namespace kovi::cover
