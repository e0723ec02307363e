// The host's options for creating a driver, and the host's unit
// environment among them.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "json/record.h"
#include "json/value.h"

namespace kovi::driver {

// The host's temperature unit and the units it accepts per quantity. Also
// read as the array [temperature_unit, allowed_units].
struct HostEnv {
  std::string temperature_unit = "C";
  json::Value allowed_units = json::Value::object();
};

constexpr auto record_fields(json::Tag<HostEnv>) {
  return json::record<HostEnv>("struct HostEnv", json::kArrayForm,
                               json::field("temperature_unit", &HostEnv::temperature_unit, json::kOptional),
                               json::field("allowed_units", &HostEnv::allowed_units, json::kOptional));
}

// Every member is optional and typed; the options are read from an object,
// from an array of the members in this order (missing trailing ones take
// their defaults), or from null (all defaults). Written with "env" left
// out when absent.
struct DriverOptions {
  std::optional<HostEnv> env;  // null or absent: creation derives one
  bool use_quirks = true;
  json::Value dpmap = json::Value::object();  // DP code -> replacement
  bool allow_hazardous = false;
  bool expose_unused = false;
  json::Value overrides = json::Value::object();  // product or device id -> override block
  bool device_settings = false;
};

constexpr auto record_fields(json::Tag<DriverOptions>) {
  using json::field;
  return json::record<DriverOptions>(
      "struct DriverOptions", json::kArrayForm | json::kNullIsDefault,
      field("env", &DriverOptions::env, json::kSkipIfNone),
      field("use_quirks", &DriverOptions::use_quirks, json::kOptional),
      field<json::ObjectCodec>("dpmap", &DriverOptions::dpmap, json::kOptional),
      field("allow_hazardous", &DriverOptions::allow_hazardous, json::kOptional),
      field("expose_unused", &DriverOptions::expose_unused, json::kOptional),
      field<json::ObjectCodec>("overrides", &DriverOptions::overrides, json::kOptional),
      field("device_settings", &DriverOptions::device_settings, json::kOptional));
}

// The host environment plans see: the options' "env" when given, otherwise
// {"temperature_unit": "C", "allowed_units": the rule pack's "host_units"}.
json::Value host_env(const DriverOptions& options, const json::Value& rules);

// Every "dpmap" member a non-empty string, else the Request error "dpmap
// must be an object of nonempty codes".
Status check_dpmap(const DriverOptions& options);

// What creation holds options to once they read: every "dpmap" member a
// non-empty string ("dpmap must be an object of nonempty codes", Request)
// and the host's "overrides" valid for the rule pack document `rules`
// (the check's message, Override).
Status check_options(const DriverOptions& options, const json::Value& rules);

}  // namespace kovi::driver
