/*
 * Builds the host environment that plans see, and checks the options before creation. The dpmap
 * codes are checked first, then the overrides against the rule pack; the first failure is returned
 * as a Request or an Override error.
 */
#include "driver/driver_options.h"

#include <utility>

#include "rules/overrides/validate_overrides.h"

namespace kovi::driver {

json::Value host_env(const DriverOptions& options, const json::Value& rules) {
  if (options.env) return json::to_value(*options.env);
  json::Value env = json::Value::object(2);
  env.append("temperature_unit", json::Value("C"));
  // The pack's "host_units" member is used as it stands, whatever its type.
  env.append("allowed_units", rules.get("host_units"));
  return env;
}

Status check_dpmap(const DriverOptions& options) {
  for (const json::Member& m : options.dpmap.members())
    if (!m.value.is_string() || m.value.as_string().empty())
      return request_error("dpmap must be an object of nonempty codes");
  return done();
}

Status check_options(const DriverOptions& options, const json::Value& rules) {
  if (Status s = check_dpmap(options); !s.ok()) return s;
  if (auto failure = overrides::validate_overrides(options.overrides, rules)) return override_error(std::move(*failure));
  return done();
}

}  // namespace kovi::driver
