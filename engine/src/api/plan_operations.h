// The planning operations: the host entities of a device ("classify") and
// entities for the DPs no other entity uses ("unused").
#pragma once

#include "api/request.h"
#include "base/result.h"
#include "json/value.h"

namespace kovi {

// "device", "env", "platforms" -> array of Plan.
Result<json::Value> op_classify(const Request& req);
// "entries", "consumed", "device" -> array of Plan.
Result<json::Value> op_unused(const Request& req);

}  // namespace kovi
