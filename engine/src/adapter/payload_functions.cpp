/*
 * Registers two rule-language functions that turn an energy meter's electricity payload into the
 * fields electricity_fields reads from its bytes. The payload arrives as base64 or as hexadecimal
 * text. Both functions first decode their single text argument to bytes. Each returns null when
 * decoding fails or when no fields are found.
 */
#include "adapter/payload_functions.h"

#include <string>

#include "adapter/electricity.h"
#include "adapter/payload_text.h"
#include "expr/conversions.h"
#include "platform/ascii.h"
#include "platform/hex.h"

namespace kovi::adapter {

using expr::CallArgs;
using expr::Eval;
using expr::FunctionEntry;
using expr::text_of;

namespace {

// Null when electricity_fields finds no fields in the bytes.
Value electricity_value(std::string_view bytes) {
  std::optional<Value> fields = electricity_fields(bytes);
  return fields ? std::move(*fields) : Value();
}

Eval fn_electricity_b64(const CallArgs& c) {
  const std::optional<std::string> bytes = base64_text_bytes(text_of(c[0]));
  if (!bytes) return Value();
  return electricity_value(*bytes);
}

// Hexadecimal pairs, white space ignored; null for an odd digit count or
// any other character.
Eval fn_electricity_hex(const CallArgs& c) {
  const std::string_view text = text_of(c[0]);
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // high holds the first digit of a pending pair, -1 when there is none; for example "1 f" gives
  // the byte 0x1f.
  int high = -1;
  for (char ch : text) {
    if (ascii_white_space(ch)) continue;
    const int d = hex_digit(ch);
    if (d < 0) return Value();
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  // A digit left without its pair means an odd digit count.
  if (high >= 0) return Value();
  return electricity_value(bytes);
}

// Each function reads only its first argument, c[0].
constexpr FunctionEntry kPayloadFunctions[] = {
    {"electricity_b64", fn_electricity_b64, {1, 1}},
    {"electricity_hex", fn_electricity_hex, {1, 1}},
};

}  // namespace

std::span<const FunctionEntry> payload_functions() { return kPayloadFunctions; }

}  // namespace kovi::adapter
