/*
 * Computes the 64-bit FNV-1a hash used to place device ids, and parses the --shard option "i/N"
 * into a Shard, with a readable error on bad text or a bad range.
 */
#include "shard.h"

#include <charconv>

namespace kovi::bridge {

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    // Bytes are read as unsigned char, so bytes from 0x80 up are not sign-extended; the multiply
    // wraps modulo 2^64.
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::optional<Shard> parse_shard(std::string_view text, std::string& error) {
  const std::size_t slash = text.find('/');
  auto number = [](std::string_view s, std::uint32_t& out) {
    // Empty text and trailing characters fail, so "3x", "/4" and "0/" are all refused.
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
  };
  Shard shard;
  if (slash == std::string_view::npos || !number(text.substr(0, slash), shard.index) ||
      !number(text.substr(slash + 1), shard.count)) {
    error = "--shard takes i/N (for example 0/4), not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  // "4/4" is refused because i must be below N; "0/1" is one shard serving every device.
  if (shard.count < 1 || shard.count > 4096 || shard.index >= shard.count) {
    error = "--shard " + std::string(text) + ": N must be 1 to 4096 and i from 0 to N-1";
    return std::nullopt;
  }
  return shard;
}

}  // namespace kovi::bridge
