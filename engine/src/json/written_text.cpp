/*
 * Finds positions in compact JSON text without reading it into values. string_end skips a quoted
 * string, jumping each backslash and the character after it. written_value_end uses it to step
 * over strings while it counts bracket depth. written_members chains both to list an object's keys
 * and value spans. Any unexpected shape gives kNoPosition or an empty list, never a partial
 * answer.
 */
#include "json/written_text.h"

namespace kovi::json {

namespace {

// The position after the string whose opening quote is at `pos`.
std::size_t string_end(std::string_view text, std::size_t pos) noexcept {
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Jumping the escaped character keeps an escaped quote from ending the string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return kNoPosition;
}

}  // namespace

std::size_t written_value_end(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return kNoPosition;
  const char first = text[pos];
  if (first == '"') return string_end(text, pos);
  if (first != '{' && first != '[') {
    // A number or a word: up to the next separator.
    std::size_t i = pos;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
  }
  std::size_t depth = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (i == kNoPosition) return kNoPosition;
      // string_end returned the position after the closing quote; stepping back one lets the
      // loop's ++i land on it.
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return kNoPosition;
}

std::vector<WrittenMember> written_members(std::string_view text, std::size_t open) {
  std::vector<WrittenMember> out;
  if (open >= text.size() || text[open] != '{') return out;
  std::size_t at = open + 1;
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_end = string_end(text, at);
    if (key_end == kNoPosition || key_end >= text.size() || text[key_end] != ':') return {};
    WrittenMember m;
    // key_end is past the closing quote, so the key runs from at+1 with length key_end-at-2: for
    // "ab": at 0, key_end 4, length 2.
    m.key = text.substr(at + 1, key_end - at - 2);
    m.begin = key_end + 1;
    m.end = written_value_end(text, m.begin);
    // A value that runs to the end of the text means the object never closed.
    if (m.end == kNoPosition || m.end >= text.size()) return {};
    out.push_back(m);
    at = m.end;
    if (text[at] == '}') break;
    if (text[at] != ',') return {};
    ++at;
  }
  return out;
}

}  // namespace kovi::json
