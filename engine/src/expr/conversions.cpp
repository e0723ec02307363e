/*
 * Implements the rule language's value conversions. number_in_text is the only text parser, and
 * parse_number_text and to_number's string case both build on it. to_int, to_count and
 * number_result keep float results inside ranges that the integer and JSON forms can hold. to_text
 * goes through append_text, and equal falls back to strict same as soon as either side is neither
 * a number nor a boolean.
 */
#include "expr/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/writer.h"
#include "platform/ascii.h"

namespace kovi::expr {

namespace {

bool is_number_or_bool(const Value& v) noexcept { return v.is_number() || v.is_bool(); }

// Booleans count as 1 or 0, so loose equality finds true equal to 1 and to 1.0.
double as_float_loose(const Value& v) noexcept {
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  return v.as_double();
}

bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool truthy(const Value& v) noexcept {
  switch (v.type()) {
    case json::Type::Null: return false;
    case json::Type::Bool: return v.as_bool();
    case json::Type::Uint: return v.as_uint() != 0;
    case json::Type::Int: return v.as_int() != 0;
    case json::Type::Float: return v.as_float() != 0.0;  // NaN is true
    case json::Type::String: return !v.as_string().empty();
    case json::Type::Array:
    case json::Type::Object: return v.size() != 0;
  }
  return false;
}

// The grammar is checked by hand before from_chars runs, because from_chars stops at the first bad
// character and would accept a prefix; "1.5e3x" is refused here by the final position check.
std::optional<double> number_in_text(std::string_view s) noexcept {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // A sign before "nan" is dropped: NaN returns before the final negation.
  if (ascii_iequal(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] | . digits, then an optional exponent
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && digit(body[i])) ++i, ++int_digits;
  std::size_t frac_start = i;
  if (i < body.size() && body[i] == '.') {
    ++i;
    frac_start = i;
    while (i < body.size() && digit(body[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on one side of the point, so "", "." and "e5" spell no number.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    if (i == body.size() || !digit(body[i])) return std::nullopt;
    while (i < body.size() && digit(body[i])) {
      // Exponent digits stop accumulating past 100000000 so that a long exponent cannot overflow
      // `long`; the value only decides overflow against underflow below, and any size that large
      // settles that.
      if (exponent < 100000000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;
  double d = 0.0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  // Example "1e400": one significant integer digit gives lead 1, and 1 + 400 > 0 reads as
  // infinity; "0.0001e-400" has three leading fraction zeros, lead -3, and -3 - 400 reads as 0.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero: tell them apart by
    // the decimal magnitude of the text.
    long lead = 0;
    std::size_t k = 0;
    while (k < int_digits && body[k] == '0') ++k;
    if (k < int_digits) {
      lead = static_cast<long>(int_digits - k);
    } else {
      std::size_t z = 0;
      while (z < frac_digits && body[frac_start + z] == '0') ++z;
      lead = -static_cast<long>(z);
    }
    d = (lead + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

double parse_number_text(std::string_view s) noexcept { return number_in_text(s).value_or(0.0); }

double to_number(const Value& v) noexcept {
  switch (v.type()) {
    case json::Type::Uint: return static_cast<double>(v.as_uint());
    case json::Type::Int: return static_cast<double>(v.as_int());
    case json::Type::Float: return v.as_float();
    case json::Type::Bool: return v.as_bool() ? 1.0 : 0.0;
    case json::Type::String: return parse_number_text(v.as_string());
    default: return 0.0;
  }
}

std::int64_t to_int(double x) noexcept {
  if (std::isnan(x)) return 0;
  // The literal is 2^63; casting a double at or beyond it would be undefined, so the value
  // saturates instead.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::uint64_t to_count(double x) noexcept {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

Value number_result(double x) {
  if (!std::isfinite(x)) return Value();
  // 9.22e18 is below 2^63, so the casts stay in range: 3.0 becomes Uint 3, -2.0 becomes Int -2,
  // -0.0 becomes Uint 0, and 0.5 stays a float.
  if (x == std::trunc(x) && std::fabs(x) < 9.22e18) {
    if (x < 0) return Value(static_cast<std::int64_t>(x));
    return Value(static_cast<std::uint64_t>(x));
  }
  return Value(x);
}

void append_text(const Value& v, std::string& out) {
  switch (v.type()) {
    case json::Type::Null: return;
    case json::Type::String: out.append(v.as_string()); return;
    case json::Type::Uint:
    case json::Type::Int:
    case json::Type::Float: {
      double f = v.as_double();
      // Below 1e15 every integral double converts exactly, so 42.0 writes "42" rather than the
      // writer's float form; 24 bytes hold any 64-bit integer in decimal.
      if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 1e15) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, to_int(f));
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
      } else {
        json::write(v, out);
      }
      return;
    }
    default: json::write(v, out); return;
  }
}

std::string to_text(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  append_text(v, out);
  return out;
}

bool equal(const Value& a, const Value& b) {
  // True equals 1 and 1.0 equals Uint 1, while "1" against 1 goes to same and differs.
  if (is_number_or_bool(a) && is_number_or_bool(b)) return as_float_loose(a) == as_float_loose(b);
  return same(a, b);
}

std::uint64_t int_bits(const Value& v) noexcept {
  if (v.is_uint()) return v.as_uint();
  if (v.is_int()) return static_cast<std::uint64_t>(v.as_int());
  // Non-integers are truncated first: 3.9 gives 3, and -1.5 gives the pattern of -1, all bits set.
  return static_cast<std::uint64_t>(to_int(to_number(v)));
}

double round_half_even(double x) noexcept {
  if (!std::isfinite(x)) return x;
  double r = std::round(x);  // halves away from zero
  // An exact half goes to the even neighbour: 2.5 gives 2 * round(1.25) = 2, and -3.5 gives 2 *
  // round(-1.75) = -4.
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

}  // namespace kovi::expr
