// Scanning the body of a JSON string for the bytes that cannot stand as
// they are: the quote (it ends the string), the backslash (it starts an
// escape) and the control characters U+0000..U+001F (they must be
// escaped). The reader stops at them to end a string or read an escape,
// the writer to write an escape; the plain runs between them, most of any
// text, are skipped eight bytes at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace kovi::json {

// Whether a byte needs attention in a string body, by byte.
struct StringStops {
  bool stop[256];
  constexpr StringStops() : stop() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
inline constexpr StringStops kStringStops;

// Marks, in the high bit of each byte, the bytes of a little-endian word
// that need attention. Only the lowest mark is exact (a borrow may mark
// bytes above it), which is all a scan needs.
inline std::uint64_t string_stop_marks(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t q = w ^ (kOnes * '"');
  std::uint64_t b = w ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHigh;
}

// The first byte from p on that needs attention, or end.
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (std::uint64_t marks = string_stop_marks(w)) return p + (__builtin_ctzll(marks) >> 3);
    p += 8;
  }
#endif
  while (p < end && !kStringStops.stop[*p]) ++p;
  return p;
}

// The reader's scan also stops at the bytes above 0x7F, the start of a
// multi-byte UTF-8 sequence, which it checks as it reads.
struct TextStops {
  bool stop[256];
  constexpr TextStops() : stop() {
    for (int c = 0; c < 256; ++c) stop[c] = kStringStops.stop[c] || c >= 0x80;
  }
};
inline constexpr TextStops kTextStops;

inline const unsigned char* skip_ascii_plain(const unsigned char* p, const unsigned char* end) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (std::uint64_t marks = string_stop_marks(w) | (w & 0x8080808080808080ull))
      return p + (__builtin_ctzll(marks) >> 3);
    p += 8;
  }
#endif
  while (p < end && !kTextStops.stop[*p]) ++p;
  return p;
}

inline const char* skip_plain(const char* p, const char* end) noexcept {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return p + (skip_plain(u, reinterpret_cast<const unsigned char*>(end)) - u);
}

}  // namespace kovi::json
