#include "api/driver_operations.h"

#include "driver/check_value.h"

namespace kovi {

Result<json::Value> op_check(const Request& req) {
  return driver::check_answer(req.member("descriptor"), req.member("state"), req.text("prop"), req.member("value"));
}

}  // namespace kovi
