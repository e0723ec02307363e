// The hash of every table the engine keys by text that comes from outside
// (object members, DP codes, converter names, registry ids, sets of
// strings): SipHash-1-3 under a key drawn once per process.
//
// Without a key, texts crafted to share one hash (member names of a
// request, DP codes of a stored adapter, strings of a rule pack) would pile
// into one probe chain and make reading them quadratic. With the key secret
// and new in every process, no text can be chosen to collide. Nothing the
// engine returns depends on the key: tables only find, and objects keep
// their own order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovi {

// The process's hash of `s`.
std::uint64_t text_hash(std::string_view s) noexcept;

// SipHash-1-3 of `s` under the key (k0, k1), for tests and benchmarks that
// need a fixed key; SipHash-2-4, its published form, to check the rounds
// against the published test vectors.
std::uint64_t siphash13(std::string_view s, std::uint64_t k0, std::uint64_t k1) noexcept;
std::uint64_t siphash24(std::string_view s, std::uint64_t k0, std::uint64_t k1) noexcept;

// text_hash as the hash of standard containers keyed by text.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(text_hash(s)); }
};

}  // namespace kovi
