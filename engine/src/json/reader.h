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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kovi::json {

inline constexpr int kMaxReadDepth = 128;

// Why a text failed to read, for callers that put it in their own words.
enum class ReadFault : std::uint8_t {
  None,
  EofValue,
  EofList,
  EofObject,
  EofString,
  ExpectedValue,
  ExpectedColon,
  ExpectedListSep,
  ExpectedObjectSep,
  ExpectedIdent,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidCodePoint,
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  EndOfHexEscape,
  RecursionLimit,
  InvalidUtf8,
};

struct ReadResult {
  Value value;
  std::string error;  // empty on success
  // Set on failure only: the fault, and the place of the byte that revealed
  // it (the end of the text for the faults of an early end) as a byte
  // offset, a line counted from 1 and a column in bytes counted from 0.
  ReadFault fault = ReadFault::None;
  std::size_t offset = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  bool ok() const noexcept { return error.empty(); }
};

ReadResult read(std::string_view text);

// One value of a larger text: the value that starts at byte `pos` (white
// space before it skipped), read as read() reads it inside `depth`
// enclosing containers (which count toward the nesting limit), and the
// position right after it. Not ok when it does not read; read() of the
// whole text then says why and where.
struct ReadAt {
  Value value;
  std::size_t end = 0;
  bool ok = false;
};
ReadAt read_at(std::string_view text, std::size_t pos, int depth);

// The rest of an object: from byte `pos` on, where the "," before its next
// member or its "}" stands (white space before it skipped), its remaining
// members as an object, read as read() reads them with the object nested
// in `depth` containers counting itself, and the position after its "}".
// Its members named in `carried` are kept as their text (Value::raw_json),
// found by brackets and quotes alone and not read: the caller reads it.
ReadAt read_rest(std::string_view text, std::size_t pos, int depth, std::span<const std::string_view> carried = {});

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
  // False: such a member is kept as its text whatever it is, found by its
  // brackets and quotes alone; for a caller that reads that text itself.
  bool exact = true;
};
ReadResult read(std::string_view text, const RawMembers& raw);

}  // namespace kovi::json
