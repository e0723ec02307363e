// Request dispatch: from a request value to an operation's result.
#pragma once

#include "base/result.h"
#include "driver/driver.h"
#include "json/reader.h"
#include "json/value.h"

namespace kovi {

// Reads "op", obtains the rule pack of a Ruled operation (inline "rules" or
// the registry entry under "rules_id") and runs the operation. An inline
// pack is moved out of the request rather than copied.
Result<json::Value> dispatch(json::Value& request);

// What requests may carry through unread: a driver state's members that no
// operation looks into. Reading a request with it gives the same answers,
// sooner.
inline constexpr json::RawMembers kCarriedThrough{"driver", driver::kCarriedMembers};

}  // namespace kovi
