/*
 * Hashes texts with SipHash under a key drawn once per process. process_key() draws the key on
 * first use and keeps it for the rest of the process. siphash() takes its round counts as template
 * arguments, so siphash13 and siphash24 share one body, and text_hash applies the 1-3 form under
 * the process key.
 */
#include "platform/text_hash.h"

#include <cstring>
#include <random>

namespace kovi {

namespace {

// The rotations used are 13, 16, 17, 21 and 32, so neither shift is by 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

struct ProcessKey {
  std::uint64_t k0, k1;
};

// Drawn from the system's random source; should it have none, from
// whatever differs between processes (addresses under address-space
// randomisation).
ProcessKey draw_key() noexcept {
  // The fixed starting values, kept only when drawing fails and then mixed with addresses.
  ProcessKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  try {
    // Constructing or calling std::random_device throws when no random source is available, which
    // leads to the catch below.
    std::random_device source;
    // Two draws, the first shifted into the upper half.
    auto draw64 = [&source] {
      std::uint64_t hi = source();
      return (hi << 32) ^ source();
    };
    key.k0 = draw64();
    key.k1 = draw64();
  } catch (...) {
    static const int anchor = 0;
    key.k0 ^= reinterpret_cast<std::uintptr_t>(&anchor);
    key.k1 ^= reinterpret_cast<std::uintptr_t>(&draw_key);
  }
  return key;
}

// A function-local static, so the key is drawn once on first call, with initialisation the
// language makes thread-safe, and every text_hash afterwards uses the same key.
const ProcessKey& process_key() noexcept {
  static const ProcessKey key = draw_key();
  return key;
}

template <int kCompression, int kFinalization>
std::uint64_t siphash(std::string_view s, std::uint64_t k0, std::uint64_t k1) noexcept {
  SipState st{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
              k1 ^ 0x7465646279746573ull};
  const char* p = s.data();
  std::size_t n = s.size();
  // Full 8-byte words, each folded in between compression rounds.
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);  // the bytes in little-endian order on the hosts we build for
    st.v3 ^= m;
    for (int r = 0; r < kCompression; ++r) st.round();
    st.v0 ^= m;
  }
  // The last word carries the low byte of the length in its top byte and the 0 to 7 leftover bytes
  // below it in little-endian order; "abc" gives 3 << 56 | 'c' << 16 | 'b' << 8 | 'a'.
  std::uint64_t last = static_cast<std::uint64_t>(s.size()) << 56;
  for (std::size_t i = 0; i < n; ++i) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  st.v3 ^= last;
  for (int r = 0; r < kCompression; ++r) st.round();
  st.v0 ^= last;
  // Marks the start of the finalisation rounds.
  st.v2 ^= 0xff;
  for (int r = 0; r < kFinalization; ++r) st.round();
  return st.v0 ^ st.v1 ^ st.v2 ^ st.v3;
}

}  // namespace

std::uint64_t siphash13(std::string_view s, std::uint64_t k0, std::uint64_t k1) noexcept {
  return siphash<1, 3>(s, k0, k1);
}

std::uint64_t siphash24(std::string_view s, std::uint64_t k0, std::uint64_t k1) noexcept {
  return siphash<2, 4>(s, k0, k1);
}

std::uint64_t text_hash(std::string_view s) noexcept {
  const ProcessKey& key = process_key();
  return siphash13(s, key.k0, key.k1);
}

}  // namespace kovi
