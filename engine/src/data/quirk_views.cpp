#include "data/quirk_views.h"

#include <string>
#include <string_view>

#include "data/apply_quirk.h"
#include "data/map_initial_status.h"
#include "data/normalise_description.h"
#include "json/record.h"

namespace kovi::data {

using json::Value;

namespace {

// A member that must hold an object (or, where allowed, null) to take the
// members a quirk writes: "{member}: invalid type: ..., expected a map".
EngineError not_a_map(std::string_view member, const Value& v) {
  std::string message(member);
  message += ": ";
  message += json::invalid_type(v, json::kExpectMap);
  return request_error(std::move(message));
}

}  // namespace

const Value& quirk_for(const Value& given, const Value& device, const Value& rules) {
  if (!given.is_null()) return given;
  return rules.get("quirks").get(device.get("product_id").as_string());
}

Result<Value> status_with_quirk(const Value& status, const Value& quirk) {
  if (!status.is_object() && !status.is_null()) return not_a_map("status", status);
  Value out = status;
  map_initial_status(out, quirk);
  return out;
}

Result<Value> description_with_quirk(const Value& device, const Value& quirk) {
  if (!device.is_object()) return not_a_map("device", device);
  // A DP map given with the device is patched in place of an empty one.
  const Value& given_map = device.get("dpmap");
  if (!given_map.is_object() && !given_map.is_null()) return not_a_map("device.dpmap", given_map);

  Value d = device;
  normalise_description(d);
  // The quirk never reads the description's own "dpmap", so the map is
  // moved out for patching and moved back into its position afterwards.
  Value* slot = d.find("dpmap");
  Value dpmap = slot && slot->is_object() ? std::move(*slot) : Value::object();
  apply_quirk(d, dpmap, quirk);
  d.set("dpmap", std::move(dpmap));
  return d;
}

}  // namespace kovi::data
