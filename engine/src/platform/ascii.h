// ASCII character helpers, independent of any locale: white space, case
// mapping and case-blind comparison of words such as "inf" or "enum".
#pragma once

#include <string_view>

namespace kovi {

// ASCII white space: space, TAB, LF, VT, FF and CR (what payload and
// colour texts may carry between digits, and the ASCII characters with the
// Unicode White_Space property). JSON text knows a narrower set; its
// reader keeps its own.
constexpr bool ascii_white_space(char ch) noexcept {
  const auto b = static_cast<unsigned char>(ch);
  return b == ' ' || static_cast<unsigned>(b - '\t') < 5u;  // TAB, LF, VT, FF, CR
}

// 'A'..'Z' lowered; every other byte as it is.
constexpr char ascii_lower(char ch) noexcept {
  const auto b = static_cast<unsigned char>(ch);
  return static_cast<char>(static_cast<unsigned>(b - 'A') < 26u ? b + 32 : b);
}

// 'a'..'z' raised; every other byte as it is.
constexpr char ascii_upper(char ch) noexcept {
  const auto b = static_cast<unsigned char>(ch);
  return static_cast<char>(static_cast<unsigned>(b - 'a') < 26u ? b - 32 : b);
}

// Whether a and b are the same text once ASCII letters are lowered; bytes
// outside ASCII must match exactly.
constexpr bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace kovi
