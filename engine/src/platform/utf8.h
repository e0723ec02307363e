// UTF-8: validating text that crosses the host boundary, decoding and
// encoding scalar values, counting them and finding character boundaries.
//
// Request text is validated before it reaches the decoding functions, but
// they stay memory-safe on malformed input: each byte that does not start a
// well-formed sequence reads as U+FFFD and decoding resumes at the next byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovi {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogate
// code points, nothing above U+10FFFF, no truncated sequence.
bool valid_utf8(std::string_view text) noexcept;

// The length of the well-formed UTF-8 sequence at p (1 for ASCII), or 0
// when none starts there; p < end.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept;

// Decodes the scalar value starting at byte offset i and advances i past it.
// A malformed or truncated sequence yields U+FFFD and advances i by one
// byte; bytes at or beyond utf8.size() are never read. Requires
// i < utf8.size() (otherwise returns U+FFFD and leaves i unchanged).
char32_t utf8_decode(std::string_view utf8, std::size_t& i);

// Appends c as UTF-8; surrogates and values above U+10FFFF append U+FFFD.
void utf8_append(std::string& out, char32_t c);

// Number of Unicode scalar values, i.e. of utf8_decode steps over the text.
std::size_t utf8_scalar_count(std::string_view utf8);

// True when byte offset i of s starts a character (or is the end): it is
// not a continuation byte.
inline bool utf8_boundary(std::string_view s, std::size_t i) noexcept {
  return i == 0 || i == s.size() ||
         (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

}  // namespace kovi
