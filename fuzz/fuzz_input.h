// The input of the structured fuzz targets: the bytes as a JSON document,
// as a host would send it (valid UTF-8, then read). Inputs that are not
// are of no interest to these targets and are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "platform/utf8.h"

namespace kovi_fuzz {

inline std::optional<kovi::json::Value> json_input(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kovi::valid_utf8(text)) return std::nullopt;
  auto doc = kovi::json::read(text);
  if (!doc.ok()) return std::nullopt;
  return std::move(doc.value);
}

}  // namespace kovi_fuzz
