// Sharding: N bridges on one broker split a fleet with no shared state.
// A device belongs to shard FNV-1a-64(id) mod N (the 64-bit FNV-1a hash
// of the id's bytes: offset basis 0xcbf29ce484222325, prime
// 0x100000001b3), so every instance decides alone, and the same way on
// every machine, which devices are its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovi::bridge {

std::uint64_t fnv1a64(std::string_view bytes) noexcept;

struct Shard {
  std::uint32_t index = 0;
  std::uint32_t count = 1;
  bool serves(std::string_view id) const noexcept { return count <= 1 || fnv1a64(id) % count == index; }
  std::uint32_t of(std::string_view id) const noexcept {
    return count <= 1 ? 0 : static_cast<std::uint32_t>(fnv1a64(id) % count);
  }
};

// "i/N" with 0 <= i < N <= 4096; nullopt with the reason in `error`.
std::optional<Shard> parse_shard(std::string_view text, std::string& error);

}  // namespace kovi::bridge
