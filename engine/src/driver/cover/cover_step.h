// Motion tracking: one step of a cover's motion tracker, on a device
// report or on the expiry of its settle timer.
#pragma once

#include <span>
#include <string_view>

#include "driver/cover/motion.h"
#include "json/value.h"

namespace kovi::cover {

// What the driver does with the tracker's settle timer after a step.
enum class SettleInstruction : std::uint8_t { None, Set, Cancel };

struct CoverStepResult {
  json::Value props = json::Value::object();  // at most {motion.prop: state name or null}
  SettleInstruction settle = SettleInstruction::None;
  double delay = 0.0;  // for Set: the motion's "settle"
};

// Runs one step of `motion` (changed in place) for the decoded DP values
// `codes` and the codes this report changed (none in settle mode).
// `active` tells whether the device reported on its own. In mode
// "inferred" the state follows command words, target positions and
// position reports, stopping at the ends, at the target, on passive
// position reports and when the settle timer expires; in mode "control" it
// follows the device's command reports, and otherwise (as in mode "none")
// shows the state the position implies. Values of unexpected types are
// ignored; the step never fails.
CoverStepResult cover_step(Motion& motion, const json::Value& codes, std::span<const std::string_view> changed,
                           bool active, bool settle_mode);

}  // namespace kovi::cover
