/*
 * Maps a description's type text to a kind, trying canonical names first and then the lower-case
 * aliases. Any other text, including other letter case, gives none.
 */
#include "data/dp_kind.h"

namespace kovi::data {

std::optional<DpKind> parse_kind(std::string_view t) noexcept {
  if (auto k = enum_names(json::Tag<DpKind>{}).find(t)) return k;
  struct Alias {
    std::string_view text;
    DpKind kind;
  };
  static constexpr Alias kAliases[] = {
      {"value", DpKind::Integer}, {"bool", DpKind::Boolean}, {"enum", DpKind::Enum},   {"bitmap", DpKind::Bitmap},
      {"json", DpKind::Json},     {"raw", DpKind::Raw},      {"string", DpKind::String},
  };
  for (const Alias& a : kAliases)
    if (a.text == t) return a.kind;
  return std::nullopt;
}

}  // namespace kovi::data
