// Applying the property-level keys of a device's merged override block to
// its assembled descriptor: properties added from a DP ("src"), changed,
// hidden or made read-only, the device identity texts, and the groups left
// without a property pruned.
#pragma once

#include <vector>

#include "assembly/assembly.h"
#include "base/result.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::driver {

// Applies the block's "props" patches in order, then its "device" texts,
// then prunes "groups". A property fed by a DP gets a plan of its own
// (platform "override") appended to `plans` and a binding of source `dp`.
// `device` is the prepared description, `rules` the rule pack document.
// Failures are override errors:
//   "props.available cannot be overridden"
//   "props.{name}.src: no dp {code}"        the DP is in neither list
//   "property type does not fit dp"         a given type other than the DP's,
//                                           "text" or "trigger"
//   "dp is not writable"                    a trigger or "rw" on a status-only DP
//   "props.{name}: no such property"
//   "{key} only applies to number"          "unit" or "series" on another type
//   "trigger/event cannot be made read only"
// The descriptor, bindings and plans may be partly changed on failure;
// creation then drops them.
Status apply_property_overrides(const json::Value& block, assembly::Assembly& assembly,
                                std::vector<plan::Plan>& plans, const json::Value& device, const json::Value& rules);

}  // namespace kovi::driver
