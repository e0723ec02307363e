// What the quirk operations show a host: a status with its initial-status
// corrections, a description with its quirk applied, and which quirk a
// device gets.
#pragma once

#include "base/result.h"
#include "json/value.h"

namespace kovi::data {

// `given` unless it is null; otherwise the rule pack's quirk for the
// device's "product_id" (null when it has none). `rules` is the rule pack
// document.
const json::Value& quirk_for(const json::Value& given, const json::Value& device, const json::Value& rules);

// A copy of `status` with the quirk's "MapInitialStatus" operations
// applied. A status that is neither an object nor null cannot take the
// values: "status: invalid type: ..., expected a map".
Result<json::Value> status_with_quirk(const json::Value& status, const json::Value& quirk);

// A copy of the device description, normalised, with the quirk applied to
// it and to its "dpmap" (an empty map when it has none), which keeps its
// position. A device that is not an object fails as "device: invalid type:
// ...", a "dpmap" that is neither an object nor null as "device.dpmap:
// invalid type: ...".
Result<json::Value> description_with_quirk(const json::Value& device, const json::Value& quirk);

}  // namespace kovi::data
