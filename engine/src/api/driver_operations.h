// The driver operations. So far: the property value check ("check").
#pragma once

#include "api/request.h"
#include "base/result.h"
#include "json/value.h"

namespace kovi {

// "descriptor", "state" (current values), "prop", "value" ->
// {"accept": value} or {"reject": code, "reason": text}.
Result<json::Value> op_check(const Request& req);

}  // namespace kovi
