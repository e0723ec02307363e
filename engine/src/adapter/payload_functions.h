// The value adapter's functions for rule programs: energy meter
// electricity payloads, given as base64 or hexadecimal text, decoded as the
// adapter decodes them ("electricity_b64", "electricity_hex"). The rule
// language does not know the adapter; the group joins its function library
// from above (rules/pack_functions.cpp).
#pragma once

#include <span>

#include "expr/functions.h"

namespace kovi::adapter {

std::span<const expr::FunctionEntry> payload_functions();

}  // namespace kovi::adapter
