// The ASCII and hexadecimal character helpers, checked against every byte.
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/hex.h"

namespace {

// Each of the 256 byte values is checked against plain lookup strings: white space by membership,
// case mapping by plus or minus 32 only inside A to Z and a to z, and the hexadecimal value as the
// byte's position in the lower- or upper-case digit string.
TEST(Ascii, EveryByteClassifiesAndMaps) {
    const std::string_view white = " \t\n\v\f\r";
    const std::string_view digits = "0123456789abcdef";
    const std::string_view upper_digits = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        const char ch = static_cast<char>(b);
        SCOPED_TRACE(b);
        EXPECT_EQ(kovi::ascii_white_space(ch), white.find(ch) != std::string_view::npos);
        const bool upper = b >= 'A' && b <= 'Z';
        const bool lower = b >= 'a' && b <= 'z';
        EXPECT_EQ(kovi::ascii_lower(ch), upper ? static_cast<char>(b + 32) : ch);
        EXPECT_EQ(kovi::ascii_upper(ch), lower ? static_cast<char>(b - 32) : ch);
        // For example, 'B' is not in the lower-case string, so d is its index 11 in the upper-case
        // one; 'g' is in neither, so d is npos and the expected value is -1.
        const std::size_t d = digits.find(ch) != std::string_view::npos ? digits.find(ch) : upper_digits.find(ch);
        EXPECT_EQ(kovi::hex_digit(ch), d == std::string_view::npos ? -1 : static_cast<int>(d));
        // Only the first sixteen entries of kHexDigits are compared, and they must be lower case.
        if (b < 16) {
            EXPECT_EQ(kovi::kHexDigits[b], digits[static_cast<std::size_t>(b)]);
        }
    }
}

TEST(Ascii, CaseBlindEquality) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"inf", "INF", true},
        {"Infinity", "infinity", true},
        {"NaN", "nan", true},
        {"enum", "Enum ", false},
        {"nan", "na", false},
        {"[", "{", false},            // a bit apart, as 'A' and 'a' are, but not letters
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: only ASCII letters fold
        {"\xC3\xA9", "\xC3\xA9", true},
    };
    // Each pair is tried in both orders, so the result must not depend on argument order.
    for (const auto& c : cases) {
        EXPECT_EQ(kovi::ascii_iequal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(kovi::ascii_iequal(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

}  // namespace
