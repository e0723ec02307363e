// Reading and writing JSON text: the reading rules with their reasons and
// positions, number classification, escapes, and the writer's forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/utf8.h"

using kovi::json::Type;
using kovi::json::Value;

TEST(JsonReader, FailuresNameReasonAndPosition) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{\"op\":\"x\"} {}", "trailing characters at line 1 column 12"},
      {"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      // Strings must be UTF-8, escaped or not; other bytes above 0x7F are
      // no JSON at all.
      {"\"ab\xff\"", "invalid UTF-8 at line 1 column 4"},
      {"\"\\n\xc3(\"", "invalid UTF-8 at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xe2\x82\"", "invalid UTF-8 at line 1 column 2"},
      {"[\xc3\xa9]", "expected value at line 1 column 2"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1]x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = kovi::json::read(c.text);
    EXPECT_EQ(r.error, c.error) << "text: " << c.text;
  }
}

// The place a failure is reported at for callers with words of their own:
// the revealing byte itself (its line from 1, its column from 0), or the end
// of the text when it ended early; nothing on success.
TEST(JsonReader, FailuresGiveTheirKindAndPlace) {
  using kovi::json::ReadFault;
  struct Case {
    std::string text;
    ReadFault fault;
    std::size_t offset, line, column;
  } cases[] = {
      {"", ReadFault::EofValue, 0, 1, 0},
      {"{\"a\" 1}", ReadFault::ExpectedColon, 5, 1, 5},
      {"{\n  \"a\": tru,\n}", ReadFault::ExpectedIdent, 12, 2, 10},
      {"[1,\n2,\n", ReadFault::EofValue, 7, 3, 0},
      {"{\"a\":1", ReadFault::EofObject, 6, 1, 6},
      {"[1,]", ReadFault::TrailingComma, 3, 1, 3},
      {"\"a\nb\"", ReadFault::ControlCharacter, 2, 1, 2},
      {"\"ab\xff\"", ReadFault::InvalidUtf8, 3, 1, 3},
  };
  for (const auto& c : cases) {
    auto r = kovi::json::read(c.text);
    EXPECT_EQ(r.fault, c.fault) << "text: " << c.text;
    EXPECT_EQ(r.offset, c.offset) << "text: " << c.text;
    EXPECT_EQ(r.line, c.line) << "text: " << c.text;
    EXPECT_EQ(r.column, c.column) << "text: " << c.text;
  }
  auto fine = kovi::json::read("{\"a\": [1, 2]}");
  EXPECT_EQ(fine.fault, ReadFault::None);
  EXPECT_EQ(fine.line, 0u);
}

TEST(JsonReader, NestingLimitIs128Levels) {
  for (char open : {'[', '{'}) {
    auto nest = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += open == '[' ? "[" : "{\"a\":";
      s += "0";
      for (int i = 0; i < n; ++i) s += open == '[' ? "]" : "}";
      return s;
    };
    EXPECT_TRUE(kovi::json::read(nest(128)).ok());
    auto deep = kovi::json::read(nest(129));
    EXPECT_EQ(deep.error.substr(0, 24), "recursion limit exceeded");
  }
  auto huge = kovi::json::read(std::string(100000, '['));
  EXPECT_EQ(huge.error, "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, NumbersKeepTheirForm) {
  struct Case {
    const char* text;
    Type type;
    const char* written;
  } cases[] = {
      {"0", Type::Uint, "0"},
      {"-0", Type::Uint, "0"},
      {"18446744073709551615", Type::Uint, "18446744073709551615"},
      {"18446744073709551616", Type::Float, "1.8446744073709552e19"},
      {"-9223372036854775808", Type::Int, "-9223372036854775808"},
      {"-9223372036854775809", Type::Float, "-9.223372036854776e18"},
      {"1.0", Type::Float, "1.0"},
      {"1e2", Type::Float, "100.0"},
      {"-0.0", Type::Float, "-0.0"},
      {"1e-400", Type::Float, "0.0"},
      {"0.1", Type::Float, "0.1"},
      {"21.5", Type::Float, "21.5"},
      {"123456789012345678901234567890", Type::Float, "1.2345678901234568e29"},
      {"2.2250738585072014e-308", Type::Float, "2.2250738585072014e-308"},
      {"5e-324", Type::Float, "5e-324"},
  };
  for (const auto& c : cases) {
    auto r = kovi::json::read(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error;
    EXPECT_EQ(r.value.type(), c.type) << c.text;
    EXPECT_EQ(kovi::json::to_json(r.value), c.written) << c.text;
  }
}

TEST(JsonReader, EscapesDecodeToUtf8) {
  auto r = kovi::json::read(R"(["\ud83d\ude00","\u00e9\u0000x","\"\\\/\b\f\n\r\t","\uD834\uDD1E"])");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value[0].as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(r.value[1].as_string(), std::string("\xC3\xA9\0x", 4));
  EXPECT_EQ(r.value[2].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(r.value[3].as_string(), "\xF0\x9D\x84\x9E");
}

// Every scalar value written as an escape (a surrogate pair above U+FFFF),
// in both cases of hex digit, reads back as its own UTF-8 and nothing else.
TEST(JsonReader, EveryEscapedScalarReadsAsItsUtf8) {
  auto escape = [](std::string& text, unsigned unit, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    text += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(unit >> shift) & 15];
  };
  for (bool upper : {false, true}) {
    std::string text = "\"";
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      if (c < 0x10000) {
        escape(text, c, upper);
      } else {
        escape(text, 0xD800 + ((c - 0x10000) >> 10), upper);
        escape(text, 0xDC00 + ((c - 0x10000) & 0x3FF), upper);
      }
    }
    text += '"';
    auto r = kovi::json::read(text);
    ASSERT_TRUE(r.ok()) << r.error;
    const std::string_view s = r.value.as_string();
    ASSERT_TRUE(kovi::valid_utf8(s));
    std::size_t i = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      ASSERT_LT(i, s.size()) << "U+" << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(kovi::utf8_decode(s, i), c) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(i, s.size());
  }
}

TEST(JsonWriter, FloatsInShortestFormAndRange) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},          {0.25, "0.25"},      {12.0, "12.0"},         {0.0001, "0.0001"},
      {1e16, "1e16"},        {1e15, "1000000000000000.0"},                {0.00001, "0.00001"},
      {0.000001, "1e-6"},    {1.5e-7, "1.5e-7"},  {1e21, "1e21"},         {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},         {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456.789, "123456.789"},                 {9.9999999999999e15, "9999999999999900.0"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(kovi::json::to_json(Value(c.d)), c.text) << c.d;
}

// The plain form people read in reasons: never an exponent, no fraction
// when integral (negative zero is 0), still the shortest digits that read
// back.
TEST(JsonWriter, PlainFloatsHaveNoExponent) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},          {1.0, "1"},           {0.0001, "0.0001"},    {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},            {-2.5, "-2.5"},        {-0.0, "0"},
      {0.1 + 0.2, "0.30000000000000004"},          {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    kovi::json::write_float_plain(c.d, out);
    EXPECT_EQ(out, c.text) << c.d;
  }
  // The smallest subnormal: 5e-324 written in full, and it reads back.
  std::string tiny;
  kovi::json::write_float_plain(5e-324, tiny);
  EXPECT_EQ(tiny.find('e'), std::string::npos);
  EXPECT_EQ(tiny.substr(0, 2), "0.");
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), 5e-324);
}

TEST(JsonWriter, EscapesOnlyWhatItMust) {
  std::string s = "a\"b\\c/é\x01\x1f\b\f\n\r\t";
  s.push_back('\0');
  EXPECT_EQ(kovi::json::to_json(Value(s)), R"("a\"b\\c/é\u0001\u001f\b\f\n\r\t\u0000")");
}

TEST(JsonText, RoundTripIsExact) {
  const char* texts[] = {
      R"({"b":1,"a":[true,false,null,-3,2.5,"x"],"c":{"d":{},"e":[]}})",
      R"([18446744073709551615,-9223372036854775808,1e-7,1e300,"\u0000"])",
  };
  for (const char* t : texts) {
    auto r = kovi::json::read(t);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(kovi::json::to_json(r.value), t);
  }
}

// Every byte below 0x80 at every place of a string long enough for the
// reader and writer to scan it a word at a time (short strings included),
// alone and with a control character right after it: the writer escapes
// exactly the quote, the backslash and the control characters, and the
// reader gives back the string it was given.
TEST(JsonText, EveryByteAtEveryPlaceWritesAndReadsBack) {
  auto expected_form = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
    }
    if (c >= 0x20) return std::string(1, static_cast<char>(c));
    const char* hex = "0123456789abcdef";
    return std::string("\\u00") + hex[c >> 4] + hex[c & 15];
  };
  for (std::size_t length : {5u, 15u, 16u, 27u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 0x80; ++b) {
        for (bool then_control : {false, true}) {
          std::string s(length, 'a');
          s[at] = static_cast<char>(b);
          if (then_control && at + 1 < length) s[at + 1] = '\x01';
          std::string text = "\"";
          for (char ch : s) text += expected_form(static_cast<unsigned char>(ch));
          text += '"';
          SCOPED_TRACE(text);
          ASSERT_EQ(kovi::json::to_json(Value(s)), text);
          auto r = kovi::json::read(text);
          ASSERT_TRUE(r.ok()) << r.error;
          ASSERT_EQ(r.value.as_string(), s);
        }
      }
    }
  }
}

TEST(Utf8, ValidationRejectsEveryMalformedForm) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain ascii text that is long", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC3\x28", false},          // bad continuation
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF0\x9F\x98", false},      // truncated
      {"\x80", false},              // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kovi::valid_utf8(c.bytes), c.valid) << c.bytes;
}

// Members carried through unread: kept as their text exactly when writing
// what the reader builds gives that text; otherwise read as usual. Either
// way the outcome (value written back, or failure) is the plain reader's.
TEST(JsonReader, CarriedMembersReadAsThePlainReaderReads) {
  constexpr std::string_view kInner[] = {"device", "block"};
  const kovi::json::RawMembers raw{"driver", kInner};
  struct Case {
    const char* member;  // the text of "device"
    bool carried;
  } cases[] = {
      {R"({"id":"d1","n":[1,-2,18446744073709551615,-9223372036854775808],"t":true,"f":false,"z":null})", true},
      {R"({"s":"a\"b\\c\n\t\u0001\u001f é ✓","e":{},"a":[],"o":{"x":{"y":[[]]}}})", true},
      {R"("just text")", true},
      {R"(0)", true},
      {R"({"a": 1})", false},                   // white space
      {R"({"a":1.5})", false},                  // a float
      {R"({"a":1e3})", false},
      {R"({"a":-0})", false},                   // written as 0
      {R"({"a":18446744073709551616})", false}, // beyond the integers: a float
      {R"({"a":-9223372036854775809})", false},
      {R"({"a":"\/"})", false},                 // escapes the writer does not write
      {R"({"a":"\u0041"})", false},
      {R"({"a":"\u000a"})", false},
      {R"({"a":"\u001F"})", false},
      {R"({"a":1,"a":2})", false},              // a repeated key keeps the last value
      {R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k1":0})", false},
      {R"({"a":[1,2,]})", false},               // failures are the plain reader's
      {R"({"a":tru})", false},
      {R"({"a":"x)", false},
      {R"({"a":01})", false},
  };
  for (const Case& c : cases) {
    for (const char* where : {"device", "block", "other"}) {
      const std::string text = std::string(R"({"op":"handle","driver":{"seq":1,")") + where + "\":" + c.member +
                               R"(,"x":[1]},"device":)" + c.member + "}";
      auto plain = kovi::json::read(text);
      auto carried = kovi::json::read(text, raw);
      EXPECT_EQ(carried.error, plain.error) << text;
      if (!plain.ok()) continue;
      EXPECT_EQ(kovi::json::to_json(carried.value), kovi::json::to_json(plain.value)) << text;
      const Value& member = carried.value.get("driver").get(where);
      EXPECT_EQ(member.is_raw_json(), c.carried && std::string_view(where) != "other") << text;
      // Only the members under "driver" are carried.
      EXPECT_FALSE(carried.value.get("device").is_raw_json()) << text;
    }
  }
  // A carried member nested deeper than the reader allows fails as it does.
  std::string deep = R"({"driver":{"device":)" + std::string(127, '[') + std::string(127, ']') + "}}";
  EXPECT_EQ(kovi::json::read(deep, raw).error, kovi::json::read(deep).error);
  // Copies stay carried text.
  auto doc = kovi::json::read(R"({"driver":{"device":{"a":[1,2,3],"b":"0123456789abcdefghij"}}})", raw);
  Value copy = doc.value;
  EXPECT_TRUE(copy.get("driver").get("device").is_raw_json());
  EXPECT_EQ(kovi::json::to_json(copy), R"({"driver":{"device":{"a":[1,2,3],"b":"0123456789abcdefghij"}}})");
}
