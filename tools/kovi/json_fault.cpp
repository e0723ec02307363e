// A JSON text that failed to read, told in a person's words: what was
// expected and what was found there, at a line and a column both counted
// from 1. The engine's own messages ("expected ident at line 1 column 3")
// are part of the host protocol and stay as they are; these are the tool's.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli.h"
#include "platform/utf8.h"

namespace kovi_cli {

namespace {

using kovi::json::ReadFault;

constexpr std::size_t kShownToken = 24;

bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

std::string code_point(unsigned char c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", c);
  return buf;
}

// A control character by name.
std::string control_name(unsigned char c) {
  switch (c) {
    case '\n': return "a line break";
    case '\r': return "a carriage return";
    case '\t': return "a tab";
    default: return "the control character " + code_point(c);
  }
}

// The escape a string writes a control character as.
std::string escape_for(unsigned char c) {
  switch (c) {
    case '\n': return "`\\n`";
    case '\r': return "`\\r`";
    case '\t': return "`\\t`";
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "`\\u%04x`", c);
      return buf;
    }
  }
}

std::string quoted(std::string_view s) {
  std::string out(1, '`');
  out.append(s);
  out += '`';
  return out;
}

// The token that starts at `at`, for "found ...": a word or number, a
// string, a single character, or the end of the text.
std::string found_at(std::string_view text, std::size_t at, std::string_view end) {
  if (at >= text.size()) return "the end of the " + std::string(end);
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) return control_name(c);
  if (c == ' ') return "a space";
  std::size_t n = 1;
  if (word_byte(c)) {
    while (at + n < text.size() && word_byte(static_cast<unsigned char>(text[at + n]))) ++n;
  } else if (c == '"') {
    while (at + n < text.size() && text[at + n] != '"' && text[at + n] != '\n') n += text[at + n] == '\\' ? 2 : 1;
    if (at + n < text.size() && text[at + n] == '"') ++n;
  } else if (c >= 0x80) {
    n = kovi::utf8_sequence(reinterpret_cast<const unsigned char*>(text.data() + at),
                            reinterpret_cast<const unsigned char*>(text.data() + text.size()));
    if (n == 0) return "the byte " + code_point(c).replace(0, 2, "0x");
  }
  n = std::min(n, text.size() - at);
  if (n > kShownToken) {
    std::size_t cut = kShownToken;
    while (cut > 0 && !kovi::utf8_boundary(text.substr(at), cut)) --cut;
    return quoted(std::string(text.substr(at, cut)) + "...");
  }
  return quoted(text.substr(at, n));
}

// The start of the run of word bytes that holds `at` (a misspelt literal
// or an unfinished number).
std::size_t word_start(std::string_view text, std::size_t at) {
  while (at > 0 && word_byte(static_cast<unsigned char>(text[at - 1]))) --at;
  return at;
}

std::string literal_for(char first) {
  switch (first) {
    case 't': return "`true`";
    case 'f': return "`false`";
    default: return "`null`";
  }
}

// The escape `\uXXXX` whose last digit is at `last`, when it is there.
std::string escape_ending_at(std::string_view text, std::size_t last) {
  if (last < 5 || last >= text.size() || text.substr(last - 5, 2) != "\\u") return "the escape";
  return quoted(text.substr(last - 5, 6));
}

std::string what_went_wrong(const kovi::json::ReadResult& r, std::string_view text, std::string_view end) {
  const std::size_t at = r.offset;
  const std::string found = found_at(text, at, end);
  const std::string early_end = "unexpected end of the " + std::string(end);
  switch (r.fault) {
    case ReadFault::None: return "";
    case ReadFault::EofValue: {
      if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "no JSON value: the " + std::string(end) + " is empty";
      const std::size_t start = word_start(text, at);
      if (start == at) return "expected a value, found " + found;
      const std::string_view word = text.substr(start, at - start);
      if (word[0] == 't' || word[0] == 'f' || word[0] == 'n')
        return "expected " + literal_for(word[0]) + ", found " + quoted(word) + " at the end of the " + std::string(end);
      return "the number " + quoted(word) + " is unfinished: expected a digit, found " + found;
    }
    case ReadFault::EofList: return early_end + " inside an array";
    case ReadFault::EofObject: return early_end + " inside an object";
    case ReadFault::EofString: return early_end + " inside a string";
    case ReadFault::ExpectedValue: return "expected a value, found " + found;
    case ReadFault::ExpectedColon: return "expected `:` after the member name, found " + found;
    case ReadFault::ExpectedListSep: return "expected `,` or `]` after an array element, found " + found;
    case ReadFault::ExpectedObjectSep: return "expected `,` or `}` after a member's value, found " + found;
    case ReadFault::ExpectedIdent: {
      const std::size_t start = word_start(text, at);
      return "expected " + literal_for(start < text.size() ? text[start] : 'n') + ", found " +
             found_at(text, start, end);
    }
    case ReadFault::InvalidEscape:
      if (at > 0 && text[at - 1] == '\\') return "unknown escape " + quoted(text.substr(at - 1, 2)) + " in a string";
      return "expected four hexadecimal digits after `\\u`, found " + found;
    case ReadFault::InvalidNumber:
      if (at < text.size() && text[at] >= '0' && text[at] <= '9') return "a number cannot start with 0 and go on with digits";
      return "expected a digit in the number, found " + found;
    case ReadFault::NumberOutOfRange: return "a number too large to hold (beyond 1.8e308)";
    case ReadFault::InvalidCodePoint:
      return "the escape " + escape_ending_at(text, at) + " is the second half of a surrogate pair without the first";
    case ReadFault::ControlCharacter: {
      const auto c = static_cast<unsigned char>(at < text.size() ? text[at] : 0);
      return "a string holds " + control_name(c) + "; write it as " + escape_for(c);
    }
    case ReadFault::KeyMustBeString: return "expected a member name in double quotes, found " + found;
    case ReadFault::LoneLeadingSurrogate:
      return "the escape " + escape_ending_at(text, at) + " is not the second half of a surrogate pair";
    case ReadFault::EndOfHexEscape:
      return "expected the escape of the second half of a surrogate pair (`\\uDC00` to `\\uDFFF`), found " + found;
    case ReadFault::TrailingComma:
      return "expected " + std::string(at < text.size() && text[at] == '}' ? "a member" : "a value") +
             " after the comma, found " + found + " (JSON allows no comma before it)";
    case ReadFault::TrailingCharacters:
      return "expected the end of the " + std::string(end) + " after the value, found " + found;
    case ReadFault::RecursionLimit: return "arrays and objects nested deeper than 128 levels";
    case ReadFault::InvalidUtf8: return "invalid UTF-8";
  }
  return "";
}

// The column of byte `offset` in characters, counted from 1.
std::size_t column_of(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && text[start - 1] != '\n') --start;
  std::size_t column = 1;
  for (std::size_t i = start; i < offset && i < text.size(); ++i)
    if (kovi::utf8_boundary(text, i)) ++column;
  return column;
}

}  // namespace

TextFault json_fault(const kovi::json::ReadResult& read, std::string_view text, std::string_view end) {
  // A misspelt or cut literal, or a cut number, is shown where it starts.
  std::size_t at = std::min(read.offset, text.size());
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return TextFault{1, 1, what_went_wrong(read, text, end)};
  // A literal or number is shown where it starts, an escape at its
  // backslash. (Neither holds a line break: the line stays.)
  switch (read.fault) {
    case ReadFault::ExpectedIdent:
    case ReadFault::EofValue:
    case ReadFault::NumberOutOfRange: at = word_start(text, at); break;
    case ReadFault::InvalidNumber:  // a leading zero: where the number starts
      if (at < text.size() && text[at] >= '0' && text[at] <= '9') at = word_start(text, at);
      break;
    case ReadFault::InvalidCodePoint:
    case ReadFault::LoneLeadingSurrogate:
      if (at >= 5 && at < text.size() && text.substr(at - 5, 2) == "\\u") at -= 5;
      break;
    default: break;
  }
  return TextFault{read.line, column_of(text, at), what_went_wrong(read, text, end)};
}

std::optional<TextFault> utf8_fault(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* stop = begin + text.size();
  std::size_t line = 1;
  for (const unsigned char* p = begin; p < stop;) {
    const std::size_t n = kovi::utf8_sequence(p, stop);
    if (n == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", *p);
      const auto offset = static_cast<std::size_t>(p - begin);
      return TextFault{line, column_of(text, offset), std::string("invalid UTF-8 (the byte ") + byte + ")"};
    }
    if (*p == '\n') ++line;
    p += n;
  }
  return std::nullopt;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace kovi_cli
