/*
 * Decides whether a host write to a descriptor property is allowed and what value to pass on.
 * check_value looks the property up in the descriptor's "props" and applies the access and
 * "requires" checks against the current values. It then dispatches on the property type to
 * check_number, check_binary or an inline check, and check_answer wraps the result as JSON. refuse
 * and accept build every CheckResult, so accepted is set exactly when no reject applies.
 */
#include "driver/check_value.h"

#include <cmath>
#include <utility>

#include "expr/conversions.h"
#include "json/writer.h"
#include "platform/ascii.h"

namespace kovi::driver {

using json::Value;

namespace {

CheckResult refuse(RejectCode code, std::string reason) { return CheckResult{std::nullopt, code, std::move(reason)}; }
// The code keeps its default on acceptance; check_answer reads it only when accepted is empty.
CheckResult accept(Value v) { return CheckResult{std::move(v), RejectCode::InvalidValue, {}}; }

// A "requires": a property name, met when its value is the boolean true;
// or {"prop": name, "in": [values]}, met when the value equals (loosely)
// one of them. Anything else is never met.
bool requirement_met(const Value& requirement, const Value& values) {
  if (requirement.is_string()) {
    const Value& v = values.get(requirement.as_string());
    return v.is_bool() && v.as_bool();
  }
  if (!requirement.is_object()) return false;
  const Value& current = values.get(requirement.get("prop").as_string());
  // Comparison here is loose (expr::equal), unlike the json::same used for select options.
  for (const Value& allowed : requirement.get("in").items())
    if (expr::equal(allowed, current)) return true;
  return false;
}

CheckResult check_number(const Value& record, const Value& x) {
  if (!x.is_number()) return refuse(RejectCode::InvalidValue, "not a finite number: " + json::to_json(x));
  const double v = expr::to_number(x);
  const Value& min = record.get("min");
  const Value& max = record.get("max");
  // Each bound applies only when present, so an absent min or max leaves that side open.
  if ((!min.is_null() && expr::to_number(min) > v) || (!max.is_null() && expr::to_number(max) < v))
    return refuse(RejectCode::OutOfRange, json::to_json(min) + ".." + json::to_json(max));
  const double step = expr::to_number(record.get("step"));
  if (step != 0) {
    const double from = expr::to_number(min);
    const double q = (v - from) / step;
    const double n = std::nearbyint(q);
    // Distance from the nearest grid point, in value units. Example: min 0, step 0.5 and value
    // 1.25 give q = 2.5 and an offset of 0.25, which is refused, while 1.5 gives q = 3 and passes.
    if (std::fabs((q - n) * step) > 1e-9) {
      std::string reason = "step ";
      json::write_float_plain(step, reason);
      reason += " from ";
      json::write_float_plain(from, reason);
      return refuse(RejectCode::BadStep, std::move(reason));
    }
  }
  // The original value is returned, not one snapped to the grid.
  return accept(x);
}

CheckResult check_binary(const Value& x) {
  if (x.is_bool()) return accept(x);
  std::string text;
  // Integers compare by their JSON text, so 1 and 0 map and 2 is refused. Strings are lowercased
  // first, so "ON" counts as true.
  if (x.is_integer())
    text = json::to_json(x);
  else if (x.is_string())
    for (char ch : x.as_string()) text.push_back(ascii_lower(ch));
  if (text == "1" || text == "on" || text == "true") return accept(Value(true));
  if (text == "0" || text == "off" || text == "false") return accept(Value(false));
  return refuse(RejectCode::InvalidValue, "not a boolean: " + json::to_json(x));
}

}  // namespace

CheckResult check_value(const Value& descriptor, const Value& values, std::string_view name, const Value& x) {
  const Value* record = descriptor.get("props").find(name);
  if (record == nullptr) return refuse(RejectCode::UnknownProperty, std::string(name));
  const std::string_view type = record->get("type").as_string();
  if (type == "event") return refuse(RejectCode::ReadOnly, std::string(name));
  // Triggers are writable without "rw", while events are refused even with it.
  if (!expr::truthy(record->get("rw")) && type != "trigger") return refuse(RejectCode::ReadOnly, std::string(name));
  // requires is checked before the type, so an unmet requirement is reported even for a value that
  // would also fail its type.
  if (const Value* requirement = record->find("requires"); requirement && !requirement_met(*requirement, values))
    return refuse(RejectCode::RequiresUnmet, std::string(name) + " requires " + json::to_json(*requirement));

  if (type == "text") {
    if (!x.is_string() || x.as_string().empty())
      return refuse(RejectCode::InvalidValue, "non-empty string required");
    return accept(x);
  }
  if (type == "select") {
    const Value& options = record->get("options");
    for (const Value& o : options.items())
      if (json::same(o, x)) return accept(x);
    return refuse(RejectCode::InvalidValue, "not one of " + json::to_json(options));
  }
  if (type == "number") return check_number(*record, x);
  if (type == "binary") return check_binary(x);
  // A trigger's value is ignored.
  if (type == "trigger") return accept(Value());
  return refuse(RejectCode::Unsupported, "type " + std::string(type));
}

Value check_answer(const Value& descriptor, const Value& values, std::string_view name, const Value& value) {
  CheckResult r = check_value(descriptor, values, name, value);
  if (r.accepted) {
    Value out = Value::object(1);
    out.append("accept", std::move(*r.accepted));
    return out;
  }
  Value out = Value::object(2);
  // Reject codes travel as their enum names.
  out.append("reject", Value(json::enum_name(r.code)));
  out.append("reason", Value(std::move(r.reason)));
  return out;
}

}  // namespace kovi::driver
