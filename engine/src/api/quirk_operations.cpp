/*
 * Forwards the quirk operations to the data subsystem. status_quirk needs no rule pack.
 * quirk_schema and device_info first choose the quirk with quirk_for from "quirk", the device and
 * the rule pack, then apply it to that same device.
 */
#include "api/quirk_operations.h"

#include "data/device_identity.h"
#include "data/quirk_views.h"

namespace kovi {

using json::Value;

Result<Value> op_status_quirk(const Request& req) {
  return data::status_with_quirk(req.member("status"), req.member("quirk"));
}

Result<Value> op_quirk_schema(const Request& req) {
  const Value& device = req.member("device");
  return data::description_with_quirk(device, data::quirk_for(req.member("quirk"), device, req.rules->document));
}

Result<Value> op_device_info(const Request& req) {
  const Value& device = req.member("device");
  return data::device_identity(device, data::quirk_for(req.member("quirk"), device, req.rules->document),
                               req.rules->document);
}

}  // namespace kovi
