// The driver operations. So far: creating a driver ("create") and the
// property value check ("check").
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

}  // namespace kovi
