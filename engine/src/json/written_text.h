// Finding one's way in text the writer wrote (compact, no white space):
// where a value ends and where an object's members stand, without reading
// anything into values. For text the engine wrote itself; anything else
// may be misread, and such text is read with the reader instead.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kovi::json {

inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// The position right after the value that starts at `pos`; kNoPosition
// when the text ends first.
std::size_t written_value_end(std::string_view text, std::size_t pos) noexcept;

// A member of a written object: its key as written (between the quotes,
// escapes as the writer wrote them) and the span of its value.
struct WrittenMember {
  std::string_view key;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The members of the object that starts at `open`, in order; empty when
// there is no object there (or it has no members).
std::vector<WrittenMember> written_members(std::string_view text, std::size_t open);

}  // namespace kovi::json
