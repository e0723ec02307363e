// The driver operations: creating a driver, its step, carrying counters
// into a new state, the settings block and the property value check.
#pragma once

#include "api/request.h"
#include "base/result.h"
#include "json/value.h"

namespace kovi {

// "descriptor", "state" (current values), "prop", "value" ->
// {"accept": value} or {"reject": code, "reason": text}.
Result<json::Value> op_check(const Request& req);

// "device", "options" (null or missing: all defaults) and the rule pack ->
// {"driver": state}.
Result<json::Value> op_create(const Request& req);

// "driver", "now", "input" and the rule pack -> {"driver", "outputs"}.
Result<json::Value> op_handle(const Request& req);

// "driver" (the new state), "old" -> {"driver": the new state with the
// old delta counters}.
Result<json::Value> op_carry(const Request& req);

// "driver" -> the settings block.
Result<json::Value> op_settings(const Request& req);

}  // namespace kovi
