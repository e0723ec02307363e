/*
 * Forwards the planning operations to the plan subsystem. The request members and the rule pack
 * document are passed unchanged, and absent members arrive as null.
 */
#include "api/plan_operations.h"

#include "plan/plan_device.h"
#include "plan/plan_unused.h"

namespace kovi {

Result<json::Value> op_classify(const Request& req) {
  return plan::classify(req.rules->document, req.member("device"), req.member("env"), req.member("platforms"));
}

Result<json::Value> op_unused(const Request& req) {
  return plan::unused(req.rules->document, req.member("entries"), req.member("consumed"), req.member("device"));
}

}  // namespace kovi
