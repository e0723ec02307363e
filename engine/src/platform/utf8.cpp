/*
 * Validates, decodes, encodes and counts UTF-8. utf8_sequence() measures one well-formed sequence
 * and returns 0 for any other, and valid_utf8() walks a text with it after skipping ASCII runs.
 * utf8_decode() never fails: on a malformed sequence it yields U+FFFD and advances one byte.
 * utf8_append() encodes a scalar value, substituting U+FFFD for surrogates and values above
 * U+10FFFF.
 */
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace kovi {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// The caller must ensure p < end, since the lead byte is read before any bounds check.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  int len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (end - p < len) return 0;
  for (int i = 1; i < len; ++i) {
    const unsigned char cc = p[i];
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong three-byte forms and the surrogate range, which the lead-byte check alone
  // lets through.
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return static_cast<std::size_t>(len);
}

bool valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    // Most request text is ASCII: skip it eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // A set high bit in any of the eight bytes marks a non-ASCII byte, which is handed to the
      // per-sequence check below.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    const std::size_t len = utf8_sequence(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

char32_t utf8_decode(std::string_view utf8, std::size_t& i) {
  const std::size_t n = utf8.size();
  // Leaves i unchanged here, so callers loop only while i is below the size.
  if (i >= n) return kReplacement;
  const auto lead = static_cast<unsigned char>(utf8[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    c = lead & 0x1F;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    c = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    c = lead & 0x07;
    min = 0x10000;
  } else {  // continuation byte, C0/C1 or F5..FF
    ++i;
    return kReplacement;
  }
  // A truncated sequence yields one U+FFFD and advances a single byte: "\xE2\x82" at the end gives
  // two U+FFFD, one per byte, because 0x82 is then read as a stray continuation byte.
  if (n - i < len) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(utf8[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Catches overlong forms, such as E0 80 80 decoding to 0 below the 0x800 minimum, as well as F4
  // sequences above U+10FFFF and surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {  // overlong, out of range
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

void utf8_append(std::string& out, char32_t c) {
  // The substituted U+FFFD then takes the three-byte branch.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

// A malformed byte counts as one scalar, matching the single U+FFFD that utf8_decode yields for
// it.
std::size_t utf8_scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
    } else {
      utf8_decode(utf8, i);
    }
    ++count;
  }
  return count;
}

}  // namespace kovi
