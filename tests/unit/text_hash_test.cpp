#include <gtest/gtest.h>

#include <string>

#include "platform/text_hash.h"

namespace {

// The published example of SipHash-2-4: key 00 01 .. 0f, message 00 01 .. 0e.
// SipHash-1-3 runs the same rounds, fewer of them.
TEST(TextHash, SipHashMatchesThePublishedVector) {
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  EXPECT_EQ(kovi::siphash24(message, k0, k1), 0xa129ca6149be45e5ull);
  EXPECT_EQ(kovi::siphash24("", k0, k1), 0x726fdb47dd0e0e31ull);
  EXPECT_NE(kovi::siphash13(message, k0, k1), kovi::siphash24(message, k0, k1));
}

TEST(TextHash, KeyedPerProcessAndStableWithinIt) {
  EXPECT_EQ(kovi::text_hash("switch_1"), kovi::text_hash(std::string("switch_1")));
  EXPECT_NE(kovi::text_hash("switch_1"), kovi::text_hash("switch_2"));
  // The process key is not the fixed test key.
  EXPECT_NE(kovi::text_hash("switch_1"), kovi::siphash13("switch_1", 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull));
}

}  // namespace
