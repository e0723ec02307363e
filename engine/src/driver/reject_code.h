// Why a host command was refused: by the property value check, or by the
// driver (no write path, the device link is down, a value the device
// cannot take).
#pragma once

#include <cstdint>

#include "json/record.h"

namespace kovi::driver {

enum class RejectCode : std::uint8_t {
  UnknownProperty,
  ReadOnly,
  RequiresUnmet,
  InvalidValue,
  OutOfRange,
  BadStep,
  Unsupported,
  Unavailable,
};

constexpr auto enum_names(json::Tag<RejectCode>) {
  return json::enumeration<RejectCode>("enum RejectCode", "unknown_property", "read_only", "requires_unmet",
                                       "invalid_value", "out_of_range", "bad_step", "unsupported", "unavailable");
}

}  // namespace kovi::driver
