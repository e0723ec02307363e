// The property value check: whether a property accepts a value the host
// wants to write, and the value to use. Every host command passes it
// first, and the "check" operation offers it on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/reject_code.h"
#include "json/value.h"

namespace kovi::driver {

// Accepted with the value to use, or refused with a code and a reason.
struct CheckResult {
  std::optional<json::Value> accepted;
  RejectCode code = RejectCode::InvalidValue;
  std::string reason;
};

// Checks `value` for the property `name` of the descriptor (an object with
// "props") against the current property values, in this order: the
// property exists ("unknown_property"), accepts writes ("read_only": an
// "event", or neither "rw" nor a "trigger"), its "requires" is met
// ("requires_unmet"), and the value fits its type: "text" a non-empty
// string, "select" one of its "options", "number" a number within "min"
// and "max" ("out_of_range") on the grid of "step" from "min"
// ("bad_step"), "binary" a boolean or its text ("1", "on", "true", "0",
// "off", "false", case ignored), "trigger" anything (accepted as null);
// any other type is "unsupported". Never fails.
CheckResult check_value(const json::Value& descriptor, const json::Value& values, std::string_view name,
                        const json::Value& value);

// check_value as the "check" operation answers it: {"accept": value} or
// {"reject": code, "reason": text}.
json::Value check_answer(const json::Value& descriptor, const json::Value& values, std::string_view name,
                         const json::Value& value);

}  // namespace kovi::driver
