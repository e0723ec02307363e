// DP kinds: what sort of value a data point carries.
#pragma once

#include <optional>
#include <string_view>

#include "json/record.h"

namespace kovi::data {

enum class DpKind { Integer, Boolean, Enum, Bitmap, Json, Raw, String };

// The kinds' record names, by value, as records write them.
constexpr auto enum_names(json::Tag<DpKind>) {
  return json::enumeration<DpKind>("enum DpKind", "Integer", "Boolean", "Enum", "Bitmap", "Json", "Raw", "String");
}

// The canonical name of a kind ("Integer", ...), as records write it.
constexpr std::string_view kind_name(DpKind k) noexcept { return json::enum_name(k); }

// A kind from a device description's looser type text ("value", "bool",
// "enum", ... or a canonical name), compared exactly; none otherwise.
std::optional<DpKind> parse_kind(std::string_view type_text) noexcept;

}  // namespace kovi::data
