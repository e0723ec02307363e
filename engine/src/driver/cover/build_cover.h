// Building a cover from an entry of the assembly's cover list, and the
// inversions its settings ask of the adapter.
#pragma once

#include <span>
#include <vector>

#include "adapter/adapter.h"
#include "assembly/assembly.h"
#include "driver/cover/cover.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::cover {

// The cover of `entry`: its entity's "cover" definition names DP codes, and
// each of the cover's roles is the first role of the plan (in role order)
// that uses its code: "cur" for the first code of "position" (a code or a
// list of codes, in order of preference) that some role uses, "setp" for
// "target", "ins" for "instruction", "tilt" for "tilt"; "words" names the
// command maps. "defaults"
// is the rule pack's "cover_defaults" (with "state_source": "inferred"
// when `device_settings`); "settings" are the defaults with the members of
// the override block's "cover" section that the defaults name (for a
// grouped cover, the section's member named by the group). `rules` is the
// rule pack document, `block` the merged override block.
Cover build_cover(const assembly::CoverEntry& entry, std::span<const plan::Plan> plans, const json::Value& rules,
                  const json::Value& block, bool device_settings);

// Applies each cover's inversion settings to the adapter, in cover order:
// "invert_position" toggles the position DP's inversion,
// "invert_set_position" the set-position DP's (when it is another DP),
// "invert_tilt" the tilt DP's; "invert_control" (a control DP and no
// set-position DP) toggles a Boolean control DP's inversion, or exchanges
// the "open" and "close" values of the control DP's command map through
// value aliases when both are in its range. `device` is the description
// the DP bounds come from.
void apply_cover_inversions(std::span<const Cover> covers, adapter::Adapter& adapter, const json::Value& device,
                            const json::Value& rules);

}  // namespace kovi::cover
