// Preparing a device for driver creation: its quirk, its DP map, the
// override blocks that concern it merged into one, and the block's
// device-level corrections (category, DP renames and definitions, value
// aliases, removals) applied to a copy of its description.
#pragma once

#include "base/result.h"
#include "driver/driver_options.h"
#include "json/value.h"

namespace kovi::driver {

struct PreparedDevice {
  json::Value device;    // the normalised description with quirk and overrides applied
  json::Value dpmap;     // DP id -> DP code, in insertion order
  json::Value lookup;    // the DP map with the codes the local strategies report
  json::Value block;     // the merged override block of the device
  json::Value identity;  // {"manufacturer", "model", "model_id"}
};

// Prepares `device` (left unchanged) under `options` and the rule pack
// document `rules`. The quirk is the pack's for the product unless
// "use_quirks" is false; the host's "dpmap" refines the quirk's DP map; the
// pack's override blocks are refined member by member by the host's, and
// the product-id block then the device-id block make the merged block.
// Failures are override errors: the validation messages of the host's
// overrides and of the merged block, and "dp.{id}: no dp {id} to rename"
// for a rename of a DP whose code nothing knows.
Result<PreparedDevice> prepare_device(const json::Value& device, const DriverOptions& options,
                                      const json::Value& rules);

}  // namespace kovi::driver
