// Unicode text helpers for the rule language and for normalising names:
// full case mapping and white-space trimming over UTF-8. Everything is
// locale-independent.
//
// Request text is validated as UTF-8 before it reaches these functions, but
// they stay memory-safe on malformed input: they decode through
// utf8_decode (utf8.h), so each byte that does not start a well-formed
// sequence reads as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kovi {

// Full lowercase mapping, one character possibly becoming several
// (U+0130 -> "i\u0307"). A capital sigma becomes final sigma U+03C2 at the
// end of a word, otherwise U+03C3. No language-specific rules.
std::string unicode_lower(std::string_view utf8);

// Full uppercase mapping (U+00DF -> "SS", U+0149 -> "\u02BCN").
std::string unicode_upper(std::string_view utf8);

// First scalar value uppercased (fully, so it may become several), the rest
// lowercased as by unicode_lower, with the final-sigma context taken from
// the whole text. "" stays "".
std::string unicode_capitalize(std::string_view utf8);

// The White_Space property.
bool unicode_is_white_space(char32_t c);

// `utf8` without leading and trailing White_Space characters; a view into
// the argument.
std::string_view unicode_trim(std::string_view utf8);

}  // namespace kovi
