// Driver creation: a device description, the host's options and a rule
// pack become a fresh driver state. The whole integration pipeline runs
// once, and everything later steps need is fixed in the state.
#pragma once

#include "base/result.h"
#include "base/rule_pack.h"
#include "driver/driver.h"
#include "driver/driver_options.h"
#include "json/value.h"

namespace kovi::driver {

// Creates the driver of `device` (left unchanged), in these stages; the
// first failure ends creation:
//   1. the device needs a string "id" ("device needs id", Device)
//   2. the host's "dpmap" holds non-empty codes (Request)
//   3. the device is prepared: quirk, DP map, merged override block B
//   4. the adapter, then B's "dp", "remove" and "remap" adjust it
//   5-6. the host environment, the allow-hazardous and device-settings flags
//   7. plans (none when B's "auto" is false), extended with plans for the
//      unused DPs when B's "expose_unused" (else the option's) is set
//   8-9. assembly and covers
//   10. covers asking for "position_from_target" lose their position DP,
//      and stages 7 to 9 run again on the changed device
//   11. cover inversions applied to the adapter
//   12. every group of B's "cover" section names a cover group
//   13. the declarative converter becomes machine 0 with its properties
//   14. motion trackers and the covers' state properties
//   15. "delta" when a delta-counting plan is bound
//   16. settings shown as switch properties (with device settings)
//   17. B's property overrides
//   18. the host's own blocks for the product and the device
// Errors keep the kind of the stage that raised them (planning and
// assembly: Invalid; overrides: Override). The state's "rules_fingerprint"
// is left empty.
Result<Driver> create_driver(const json::Value& device, const DriverOptions& options, const json::Value& rules);

// create_driver as the "create" operation answers it: {"driver": state}
// stamped with the pack's fingerprint.
Result<json::Value> create(const json::Value& device, const DriverOptions& options, const RulePack& pack);

}  // namespace kovi::driver
