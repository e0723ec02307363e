/*
 * Binds the driver request operations to the driver module by passing request members on. handle,
 * carry and settings obtain their driver state through take rather than member, and create and
 * handle also use the request's rule pack.
 */
#include "api/driver_operations.h"

#include "base/read_record.h"
#include "driver/check_value.h"
#include "driver/create_driver.h"
#include "driver/handle.h"

namespace kovi {

Result<json::Value> op_check(const Request& req) {
  return driver::check_answer(req.member("descriptor"), req.member("state"), req.text("prop"), req.member("value"));
}

Result<json::Value> op_create(const Request& req) {
  // options is read as a DriverOptions record; a reading error is returned as it is.
  auto options = req.record(
      "options", [](const json::Value& v) { return read_record<driver::DriverOptions>(v); });
  if (!options) return std::move(options).error();
  return driver::create(req.member("device"), options.value(), *req.rules);
}

Result<json::Value> op_handle(const Request& req) {
  return driver::handle(req.take("driver"), req.member("now"), req.take("input"), *req.rules);
}

Result<json::Value> op_carry(const Request& req) { return driver::carry(req.take("driver"), req.take("old")); }

Result<json::Value> op_settings(const Request& req) { return driver::settings(req.take("driver")); }

}  // namespace kovi
