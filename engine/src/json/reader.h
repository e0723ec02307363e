// Reading JSON text into values.
//
// The text must be one value with optional white space around it, nested at
// most 128 levels. Integers without fraction or exponent are held unsigned
// (non-negative) or signed (negative) when they fit; every other number is
// a float. A key that occurs twice keeps its first position and its last
// value. Errors carry a reason and the position where it was found, as
// "{reason} at line {line} column {column}", the column counting the bytes
// consumed on that line, the revealing byte included.
//
// Strings must be well-formed UTF-8 ("invalid UTF-8" otherwise); any
// other byte above 0x7F is a syntax error, so text that reads is valid
// UTF-8 throughout.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kovi::json {

inline constexpr int kMaxReadDepth = 128;

struct ReadResult {
  Value value;
  std::string error;  // empty on success
  bool ok() const noexcept { return error.empty(); }
};

ReadResult read(std::string_view text);

// Members carried through unread: in the object under the top-level member
// `outer`, a member named in `inner` whose text is exactly what the writer
// would write for it (compact, numbers as integers, strings escaped as the
// writer escapes them, no repeated key) is kept as that text
// (Value::raw_json) instead of being built; any other is read as usual, so
// failures and values are the same as read() gives, and writing the result
// gives the same text.
struct RawMembers {
  std::string_view outer;
  std::span<const std::string_view> inner;
};
ReadResult read(std::string_view text, const RawMembers& raw);

}  // namespace kovi::json
