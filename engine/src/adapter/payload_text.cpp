/*
 * Implements the shared payload helpers: lenient base64 decoding to bytes, reading and writing
 * fixed-width hexadecimal fields by byte offset, and the text form of a value. hex_field checks
 * UTF-8 boundaries before slicing, so a range never splits a character. append_hex_field appends
 * nothing when a number does not fit its width. append_text_form walks a value without recursion
 * and passes each leaf to append_scalar. append_scalar consults the KeyList to decide whether a
 * number keeps its JSON form or is rewritten as an integer.
 */
#include "adapter/payload_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "json/writer.h"
#include "platform/base64.h"
#include "platform/hex.h"
#include "platform/utf8.h"

namespace kovi::adapter {

namespace {

// A linear search; the key lists shown hold at most seven names.
bool governs(KeyList keys, std::string_view key) noexcept {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

template <typename Int>
void append_int(std::string& out, Int n) {
  // 24 characters hold any 64-bit integer: at most 20 digits plus a sign.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_scalar(const Value& v, std::string_view key, KeyList keys, std::string& out) {
  if (!v.is_number() || governs(keys, key)) {
    json::write(v, out);
    return;
  }
  const double f = v.as_double();
  // Whole numbers below about 2^63 in magnitude fit both casts; for example 3.0 writes "3" and
  // -2.0 writes "-2", while 2.5 or 1e19 go through write_float.
  if (f == std::trunc(f) && std::fabs(f) < 9.22e18) {
    if (f < 0)
      append_int(out, static_cast<std::int64_t>(f));
    else
      append_int(out, static_cast<std::uint64_t>(f));
  } else {
    json::write_float(f, out);
  }
}

}  // namespace

std::optional<std::string> base64_text_bytes(std::string_view text) { return base64_decode_lenient(text); }

std::optional<std::string> base64_bytes(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return base64_text_bytes(v.as_string());
}

std::optional<double> hex_field(std::string_view s, std::size_t a, std::size_t b) noexcept {
  // Clamping lets a short text read as 0: for s of length 4, hex_field(s, 6, 10) has from == to ==
  // 4.
  const std::size_t from = std::min(a, s.size());
  const std::size_t to = std::min(b, s.size());
  if (b < from || !utf8_boundary(s, from) || !utf8_boundary(s, to)) return std::nullopt;
  if (from == to) return 0.0;
  std::string_view digits = s.substr(from, to - from);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : digits) {
    const int d = hex_digit(ch);
    // Checking before the shift rejects any value that would pass 2^64 - 1, such as a seventeenth
    // significant digit.
    if (d < 0 || n > (UINT64_MAX >> 4)) return std::nullopt;
    n = (n << 4) | static_cast<std::uint64_t>(d);
  }
  return static_cast<double>(n);
}

bool append_hex_field(std::string& out, std::uint64_t n, unsigned width) {
  // A width of 16 or more holds any 64-bit value, and a shift by 64 bits would be undefined, so
  // the check is skipped there; n = 0x100 with width 2 fails.
  if (width < 16 && (n >> (4 * width)) != 0) return false;
  const std::size_t at = out.size();
  out.resize(at + width);
  // Digits are filled from the last position backwards, one low nibble at a time; width 4 and n =
  // 0x1f give "001f".
  for (std::size_t i = width; i-- > 0; n >>= 4) out[at + i] = kHexDigits[n & 15];
  return true;
}

void append_text_form(const Value& x, KeyList keys, std::string& out) {
  // Written without recursion: each open container keeps its place and
  // governing name on a stack. Converter results nest a few levels, so the
  // stack lives here unless a value is deeper.
  struct Open {
    const Value* container;
    std::size_t next;
    std::string_view key;
  };
  constexpr std::size_t kShallow = 8;
  Open shallow[kShallow];
  std::vector<Open> deep;
  std::size_t depth = 0;
  // Levels past the fixed array live in deep, indexed from kShallow.
  auto at = [&](std::size_t i) -> Open& { return i < kShallow ? shallow[i] : deep[i - kShallow]; };
  auto push = [&](const Value* v, std::string_view key) {
    if (depth < kShallow)
      shallow[depth] = {v, 0, key};
    else if (depth - kShallow < deep.size())
      deep[depth - kShallow] = {v, 0, key};
    else
      deep.push_back({v, 0, key});
    ++depth;
  };
  auto start = [&](const Value& v, std::string_view key) {
    if (v.is_array()) {
      out.push_back('[');
      push(&v, key);
    } else if (v.is_object()) {
      out.push_back('{');
      push(&v, key);
    } else {
      append_scalar(v, key, keys, out);
    }
  };
  start(x, "");
  while (depth != 0) {
    Open& top = at(depth - 1);
    // next counts the elements already started; once it reaches the size, the container closes.
    const std::size_t i = top.next++;
    if (top.container->is_array()) {
      const auto items = top.container->items();
      if (i == items.size()) {
        out.push_back(']');
        --depth;
        continue;
      }
      if (i != 0) out.append(", ");
      start(items[i], top.key);  // may grow the stack: `top` is not used after
    } else {
      const auto members = top.container->members();
      if (i == members.size()) {
        out.push_back('}');
        --depth;
        continue;
      }
      if (i != 0) out.append(", ");
      json::write_string(members[i].key(), out);
      out.append(": ");
      // A member's own key governs the numbers inside it, replacing the parent's governing name.
      start(members[i].value, members[i].key());
    }
  }
}

Value text_form(const Value& x, KeyList keys) {
  std::string out;
  out.reserve(64);
  append_text_form(x, keys, out);
  return Value(out);
}

}  // namespace kovi::adapter
