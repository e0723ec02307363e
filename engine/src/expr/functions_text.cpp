// Library functions: text.
#include <optional>

#include "expr/conversions.h"
#include "expr/functions.h"
#include "json/reader.h"
#include "platform/base64.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace kovi::expr {

namespace {

// Any value is turned into text with text_of. Compare to_string, which goes through to_text.
Eval fn_text(const CallArgs& c) { return Value(text_of(c[0])); }

Eval fn_to_string(const CallArgs& c) {
  const Value& a = c[0];
  // A string is returned unchanged. Only other values go through to_text.
  if (a.is_string()) return a;
  return Value(to_text(a));
}

// The texts of all arguments joined; fails as soon as the joined text
// passes the text limit.
Eval fn_str_concat(const CallArgs& c) {
  std::size_t strings = 0;
  for (const Value& v : c.args) strings += v.as_string().size();
  std::string out;
  // The reservation is capped at the text limit, so a huge sum never reserves more than a
  // successful result could hold.
  out.reserve(strings < kMaxValueText ? strings : kMaxValueText);
  for (const Value& v : c.args) {
    if (v.is_string()) {
      // Checked before copying a string in.
      if (v.as_string().size() > kMaxValueText - out.size()) return rule_error(kTextSizeLimit);
      out.append(v.as_string());
    } else {
      // The text length of a non-string is not known in advance, so it is appended first and
      // checked afterwards.
      append_text(v, out);
      if (out.size() > kMaxValueText) return rule_error(kTextSizeLimit);
    }
  }
  return Value(out);
}

Eval fn_lower(const CallArgs& c) {
  if (!c[0].is_string()) return Value();
  return Value(unicode_lower(c[0].as_string()));
}

Eval fn_capitalize(const CallArgs& c) {
  if (!c[0].is_string()) return Value();
  return Value(unicode_capitalize(c[0].as_string()));
}

Eval fn_trim_start(const CallArgs& c) {
  if (!c[0].is_string()) return Value();
  std::string_view s = c[0].as_string();
  const std::string_view cut = text_of(c[1]);
  // The cut is removed as many times as it repeats, so trim_start("aaab", "a") gives "b". An empty
  // cut would never stop matching, so it is skipped.
  if (!cut.empty())
    while (s.starts_with(cut)) s.remove_prefix(cut.size());
  return Value(s);
}

Eval fn_trim_end(const CallArgs& c) {
  if (!c[0].is_string()) return Value();
  std::string_view s = c[0].as_string();
  const std::string_view cut = text_of(c[1]);
  if (!cut.empty())
    while (s.ends_with(cut)) s.remove_suffix(cut.size());
  return Value(s);
}

// Every non-overlapping occurrence of b replaced by c, scanning from the
// start. An empty b matches before every character (each Unicode scalar
// value, so multi-byte characters are never split) and at the end.
Eval fn_replace(const CallArgs& c) {
  if (!c[0].is_string()) return Value();
  const std::string_view s = c[0].as_string();
  const std::string_view from = text_of(c[1]);
  const std::string_view to = text_of(c[2]);

  std::size_t matches = 0;
  if (from.empty()) {
    // One match before each scalar value plus one at the end: "ab" gives 3 matches, and
    // replace("ab", "", "-") gives "-a-b-".
    matches = utf8_scalar_count(s) + 1;
  } else {
    // The search resumes after each match, so matches never overlap: "aaa" contains "aa" once.
    for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, at + from.size()))
      ++matches;
  }
  // len(a) - n * len(b) never underflows (the matches lie in a); n * len(c)
  // is checked against the limit before it is formed.
  const std::size_t kept = s.size() - matches * from.size();
  // Dividing instead of multiplying keeps matches * to.size() from overflowing before it is
  // compared with the limit.
  if (!to.empty() && matches > kMaxValueText / to.size()) return rule_error(kTextSizeLimit);
  const std::size_t total = kept + matches * to.size();
  if (total > kMaxValueText) return rule_error(kTextSizeLimit);
  // With no match the original value is returned as it is, after the limit checks.
  if (matches == 0) return c[0];

  std::string out;
  out.reserve(total);
  if (from.empty()) {
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t start = i;
      // utf8_decode moves i past one whole scalar value, which is then copied after the
      // replacement text.
      utf8_decode(s, i);
      out.append(to);
      out.append(s.substr(start, i - start));
    }
    out.append(to);
  } else {
    std::size_t done = 0;
    // Resuming at done follows the same positions as the counting loop, so the text written
    // matches the total reserved above.
    for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, done)) {
      out.append(s.substr(done, at - done));
      out.append(to);
      done = at + from.size();
    }
    out.append(s.substr(done));
  }
  return Value(out);
}

Eval fn_contains(const CallArgs& c) {
  const Value& a = c[0];
  const Value& b = c[1];
  // A string argument looks for b as a substring, an array compares its elements with equal, and
  // an object looks b's text up as a key. Any other a gives false.
  if (a.is_string()) return Value(b.is_string() && a.as_string().find(b.as_string()) != std::string_view::npos);
  if (a.is_array()) {
    for (const Value& e : a.items())
      if (equal(e, b)) return Value(true);
    return Value(false);
  }
  if (a.is_object()) return Value(a.find(text_of(b)) != nullptr);
  return Value(false);
}

Eval fn_starts_with(const CallArgs& c) {
  return Value(c[0].is_string() && c[0].as_string().starts_with(text_of(c[1])));
}

Eval fn_ends_with(const CallArgs& c) {
  return Value(c[0].is_string() && c[0].as_string().ends_with(text_of(c[1])));
}

// The JSON value a string holds; text that is not JSON (or not UTF-8) gives
// null. Non-strings pass through.
Eval fn_parse_json(const CallArgs& c) {
  const Value& a = c[0];
  if (!a.is_string()) return a;
  // The string must be valid UTF-8 before json::read sees it. Any read failure gives null rather
  // than an error.
  if (!valid_utf8(a.as_string())) return Value();
  json::ReadResult r = json::read(a.as_string());
  if (!r.ok()) return Value();
  return std::move(r.value);
}

Eval fn_b64_utf8(const CallArgs& c) {
  if (!c[0].is_string()) return Value();
  std::optional<std::string> bytes = base64_decode_lenient(c[0].as_string());
  // Decoding is lenient, but the decoded bytes must form valid UTF-8. Otherwise the result is
  // null.
  if (!bytes || !valid_utf8(*bytes)) return Value();
  return Value(*bytes);
}

Eval fn_b64_utf16be(const CallArgs& c) {
  if (!c[0].is_string()) return Value();
  std::optional<std::string> bytes = base64_decode_lenient(c[0].as_string());
  // UTF-16 needs whole 16-bit units, so an odd byte count gives null.
  if (!bytes || bytes->size() % 2 != 0) return Value();
  const std::string& b = *bytes;
  auto unit = [&b](std::size_t i) -> char32_t {
    return (static_cast<char32_t>(static_cast<unsigned char>(b[i])) << 8) | static_cast<unsigned char>(b[i + 1]);
  };
  std::string out;
  // Each 2-byte unit yields at most 3 UTF-8 bytes, and a 4-byte surrogate pair yields 4, so this
  // reservation is enough.
  out.reserve(b.size() / 2 * 3);
  for (std::size_t i = 0; i < b.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return Value();  // a trailing surrogate alone
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A leading surrogate in the last unit has no partner and gives null.
      if (i + 2 >= b.size()) return Value();
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return Value();
      // For the pair D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    utf8_append(out, u);
  }
  return Value(out);
}

// Functions that accept any number of arguments use kAnyCount as their upper bound.
constexpr FunctionEntry kFunctions[] = {
    {"text", fn_text, {1, 1}},
    {"to_string", fn_to_string, {1, 1}},
    {"str_concat", fn_str_concat, {0, kAnyCount}},
    {"lower", fn_lower, {1, 1}},
    {"capitalize", fn_capitalize, {1, 1}},
    {"trim_start", fn_trim_start, {2, 2}},
    {"trim_end", fn_trim_end, {2, 2}},
    {"replace", fn_replace, {3, 3}},
    {"contains", fn_contains, {2, 2}},
    {"starts_with", fn_starts_with, {2, 2}},
    {"ends_with", fn_ends_with, {2, 2}},
    {"parse_json", fn_parse_json, {1, 1}},
    {"b64_utf8", fn_b64_utf8, {1, 1}},
    {"b64_utf16be", fn_b64_utf16be, {1, 1}},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the life of the process.
std::span<const FunctionEntry> text_functions() { return kFunctions; }

}  // namespace kovi::expr
