// A DP write request: the DP code to write and the raw value to send,
// {"code", "value"}. Machine programs ("send"), entity actions ("command",
// "send") and property writes produce them; the value adapter turns a list
// of them into the DPs of one message.
#pragma once

#include "expr/rule_context.h"
#include "json/value.h"

namespace kovi::data {

// The members of a DP write request, in written order.
inline constexpr std::string_view kDpWriteMembers[] = {"code", "value"};

// {"code": code, "value": value}.
json::Value dp_write(json::Value code, json::Value value);

// The "send" statement of machine programs and entity actions:
// {"send": {"code": expr, "value": expr}} evaluates "code", then "value"
// (each null when absent, both null when the member is not an object) into
// a DP write request, the raw value sent as it is.
expr::Eval evaluate_send(expr::RuleContext& ctx, const json::Value& send);

}  // namespace kovi::data
