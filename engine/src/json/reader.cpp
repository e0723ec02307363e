#include "json/reader.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "json/string_scan.h"
#include "json/written_text.h"
#include "platform/hex.h"
#include "platform/utf8.h"

namespace kovi::json {

namespace {

// The reasons a text fails to read.
using Fault = ReadFault;

const char* reason(Fault f) {
  switch (f) {
    case Fault::None: return "";
    case Fault::EofValue: return "EOF while parsing a value";
    case Fault::EofList: return "EOF while parsing a list";
    case Fault::EofObject: return "EOF while parsing an object";
    case Fault::EofString: return "EOF while parsing a string";
    case Fault::ExpectedValue: return "expected value";
    case Fault::ExpectedColon: return "expected `:`";
    case Fault::ExpectedListSep: return "expected `,` or `]`";
    case Fault::ExpectedObjectSep: return "expected `,` or `}`";
    case Fault::ExpectedIdent: return "expected ident";
    case Fault::InvalidEscape: return "invalid escape";
    case Fault::InvalidNumber: return "invalid number";
    case Fault::NumberOutOfRange: return "number out of range";
    case Fault::InvalidCodePoint: return "invalid unicode code point";
    case Fault::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Fault::KeyMustBeString: return "key must be a string";
    case Fault::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Fault::TrailingComma: return "trailing comma";
    case Fault::TrailingCharacters: return "trailing characters";
    case Fault::EndOfHexEscape: return "unexpected end of hex escape";
    case Fault::RecursionLimit: return "recursion limit exceeded";
    case Fault::InvalidUtf8: return "invalid UTF-8";
  }
  return "";
}

// Thrown inside the reader only; caught by read().
struct Failure {
  Fault fault;
  std::size_t consumed;  // bytes consumed when the fault was found
};

// The white space JSON allows between tokens: space, LF, CR and TAB only
// (VT and FF, white space elsewhere, are not).
constexpr bool json_white_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Exact powers of ten for the short-number fast path.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Numbers as engine data mostly write them (integers, and decimals such
// as 21.5 or 0.001 with few digits) are read in one pass: an integer of
// at most 19 digits is exact, and a float whose digits form an integer
// m <= 2^53 with a decimal exponent within 22 is m times or divided by an
// exact power of ten, which one correctly rounded operation yields. Every
// other text, malformed ones included, gives null: the reader then takes
// it through its general path.
const unsigned char* short_number(const unsigned char* p, const unsigned char* e, Value& out) {
  bool negative = *p == '-';
  p += negative;
  const unsigned char* int_start = p;
  std::uint64_t m = 0;
  if (p < e && *p == '0') {
    ++p;
  } else {
    while (p < e && digit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
  }
  std::size_t digits = static_cast<std::size_t>(p - int_start);
  if (digits == 0 || (p < e && digit(*p))) return nullptr;
  bool is_float = false;
  std::size_t frac = 0;
  if (p < e && *p == '.') {
    const unsigned char* f = ++p;
    while (p < e && digit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    frac = static_cast<std::size_t>(p - f);
    if (frac == 0) return nullptr;
    is_float = true;
  }
  int exponent = 0;
  if (p < e && (*p | 0x20) == 'e') {
    ++p;
    bool exp_negative = false;
    if (p < e && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    const unsigned char* x = p;
    while (p < e && digit(*p) && p - x < 4) exponent = exponent * 10 + (*p++ - '0');
    if (p == x || (p < e && digit(*p))) return nullptr;
    if (exp_negative) exponent = -exponent;
    is_float = true;
  }
  if (!is_float) {
    if (digits > 19) return nullptr;
    if (!negative || m == 0) {
      out = Value(m);
      return p;
    }
    if (m > static_cast<std::uint64_t>(INT64_MAX) + 1) return nullptr;
    out = Value(static_cast<std::int64_t>(0 - m));
    return p;
  }
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  if (digits + frac <= 19 && m <= (std::uint64_t{1} << 53)) {
    long e10 = static_cast<long>(exponent) - static_cast<long>(frac);
    if (e10 >= -22 && e10 <= 22) {
      double d = static_cast<double>(m);
      d = e10 < 0 ? d / kPow10[-e10] : d * kPow10[e10];
      out = Value(negative ? -d : d);
      return p;
    }
  }
#endif
  return nullptr;
}

class Reader {
 public:
  explicit Reader(std::string_view text, const RawMembers* raw = nullptr, std::size_t expected = 0)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        begin_(p_),
        end_(p_ + text.size()),
        arena_(expected != 0 ? expected : text.size()),
        raw_(raw) {}

  // One value from byte `pos` on (white space before it skipped), inside
  // `depth` containers; returns the position after it.
  std::size_t value_at(std::size_t pos, int depth, Value& out) {
    const unsigned char* p = skip_ws(begin_ + pos);
    items_.emplace_back();
    p = value(p, depth, Slot{0, false});
    out = std::move(items_[0]);
    return static_cast<std::size_t>(p - begin_);
  }

  // The members of an object at depth `depth` from byte `pos` on, where
  // the "," before the next member or the object's "}" stands (white space
  // before it skipped), into `out`; returns the position after the "}".
  std::size_t rest_at(std::size_t pos, int depth, Value& out) {
    if (depth > kMaxReadDepth) fail_here(Fault::RecursionLimit, begin_ + pos);
    raw_object_ = nullptr;  // the object continued has no "{" here
    const unsigned char* p = skip_ws(begin_ + pos);
    items_.emplace_back();
    if (p == end_) fail_eof(Fault::EofObject);
    if (*p == '}') {
      out = Value::object();
      return static_cast<std::size_t>(p + 1 - begin_);
    }
    if (*p != ',') fail_here(Fault::ExpectedObjectSep, p);
    p = skip_ws(p + 1);
    if (p < end_ && *p == '}') fail_here(Fault::TrailingComma, p);
    p = members(p, depth, Slot{0, false}, nullptr);
    out = std::move(items_[0]);
    return static_cast<std::size_t>(p - begin_);
  }

  Value document() {
    const unsigned char* p = skip_ws(p_);
    items_.emplace_back();
    p = value(p, 0, Slot{0, false});
    p = skip_ws(p);
    if (p != end_) fail_here(Fault::TrailingCharacters, p);
    return std::move(items_[0]);
  }

 private:
  // The parsing functions take the position and return the position after
  // what they read, so that it stays in a register; p_ serves the rarely
  // taken paths (escapes, unusual numbers), which keep to it throughout.

  [[noreturn]] void fail_at(Fault f, const unsigned char* after) {
    throw Failure{f, static_cast<std::size_t>(after - begin_)};
  }
  // The byte at p reveals the fault and counts as consumed.
  [[noreturn]] void fail_here(Fault f, const unsigned char* p) { fail_at(f, p < end_ ? p + 1 : end_); }
  [[noreturn]] void fail_here(Fault f) { fail_here(f, p_); }
  [[noreturn]] void fail_eof(Fault f) { fail_at(f, end_); }

  const unsigned char* skip_ws(const unsigned char* p) {
    if (p < end_ && *p > ' ') return p;  // compact text: nothing to skip
    while (p < end_ && json_white_space(*p)) ++p;
    return p;
  }

  // Where a value being read goes: an element on the item stack or the
  // value of a member on the member stack. Values are built in place there
  // rather than returned, and addressed by position since the stacks may
  // grow while a nested value is read. The slot holds a null until then.
  struct Slot {
    std::size_t index;
    bool member;
  };
  Value* at(Slot s) { return s.member ? &members_[s.index].value : &items_[s.index]; }

  Value string_value(std::string_view s) {
    if (s.size() <= Value::kInline) return Value(s);
    return Value::string_from(s, &arena_);
  }

  const unsigned char* value(const unsigned char* p, int depth, Slot dst) {
    if (p == end_) fail_eof(Fault::EofValue);
    switch (*p) {
      case '{': return object(p, depth + 1, dst);
      case '[': return array(p, depth + 1, dst);
      case '"': {
        std::string_view s;
        p = string(p + 1, s);
        new (at(dst)) Value(string_value(s));
        return p;
      }
      case 't':
        p = literal(p, "true");
        new (at(dst)) Value(true);
        return p;
      case 'f':
        p = literal(p, "false");
        new (at(dst)) Value(false);
        return p;
      case 'n': return literal(p, "null");
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return number(p, dst);
      default:
        fail_here(Fault::ExpectedValue, p);
    }
  }

  const unsigned char* literal(const unsigned char* p, std::string_view word) {
    if (static_cast<std::size_t>(end_ - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0)
      return p + word.size();
    ++p;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p == end_) fail_eof(Fault::EofValue);
      if (*p != static_cast<unsigned char>(word[i])) fail_here(Fault::ExpectedIdent, p);
      ++p;
    }
    return p;
  }

  const unsigned char* array(const unsigned char* p, int depth, Slot dst) {
    if (depth > kMaxReadDepth) fail_here(Fault::RecursionLimit, p);
    p = skip_ws(p + 1);
    if (p == end_) fail_eof(Fault::EofList);
    if (*p == ']') {
      new (at(dst)) Value(Value::array());
      return p + 1;
    }
    std::size_t base = items_.size();
    for (;;) {
      items_.emplace_back();
      p = value(p, depth, Slot{items_.size() - 1, false});
      p = skip_ws(p);
      if (p == end_) fail_eof(Fault::EofList);
      if (*p == ',') {
        p = skip_ws(p + 1);
        if (p < end_ && *p == ']') fail_here(Fault::TrailingComma, p);
        continue;
      }
      if (*p == ']') {
        ++p;
        break;
      }
      fail_here(Fault::ExpectedListSep, p);
    }
    new (at(dst)) Value(Value::array_from(std::span<Value>(items_.data() + base, items_.size() - base), &arena_));
    items_.resize(base);
    return p;
  }

  const unsigned char* object(const unsigned char* p, int depth, Slot dst) {
    if (depth > kMaxReadDepth) fail_here(Fault::RecursionLimit, p);
    const unsigned char* const open = p;
    p = skip_ws(p + 1);
    if (p == end_) fail_eof(Fault::EofObject);
    if (*p == '}') {
      new (at(dst)) Value(Value::object());
      return p + 1;
    }
    return members(p, depth, dst, open);
  }

  // The members of an object at depth `depth` from its first key at p on,
  // through its "}"; `open` is the object's "{" (null for none).
  const unsigned char* members(const unsigned char* p, int depth, Slot dst, const unsigned char* open) {
    std::size_t base = members_.size();
    for (;;) {
      if (p == end_) fail_eof(Fault::EofObject);
      if (*p != '"') fail_here(Fault::KeyMustBeString, p);
      std::string_view key;
      p = string(p + 1, key);
      members_.emplace_back();
      new (&members_.back().key_) Value(string_value(key));
      p = skip_ws(p);
      if (p == end_) fail_eof(Fault::EofObject);
      if (*p != ':') fail_here(Fault::ExpectedColon, p);
      p = skip_ws(p + 1);
      const unsigned char* raw_end = nullptr;
      if (raw_ != nullptr) {
        if (depth == 1 && key == raw_->outer)
          raw_object_ = p;
        else if (open == raw_object_ && carried(key))
          raw_end = raw_->exact ? skim(p, depth) : span_end(p);
      }
      if (raw_end != nullptr) {
        const std::string_view text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(raw_end - p));
        new (&members_.back().value) Value(Value::raw_json(text, &arena_));
        p = raw_end;
      } else {
        p = value(p, depth, Slot{members_.size() - 1, true});
      }
      p = skip_ws(p);
      if (p == end_) fail_eof(Fault::EofObject);
      if (*p == ',') {
        p = skip_ws(p + 1);
        if (p < end_ && *p == '}') fail_here(Fault::TrailingComma, p);
        continue;
      }
      if (*p == '}') {
        ++p;
        break;
      }
      fail_here(Fault::ExpectedObjectSep, p);
    }
    new (at(dst)) Value(Value::object_from(std::span<Member>(members_.data() + base, members_.size() - base), &arena_));
    members_.resize(base);
    return p;
  }

  // Where the value at p ends, by its brackets and quotes alone; null when
  // the text ends first.
  const unsigned char* span_end(const unsigned char* p) const {
    const std::string_view text(reinterpret_cast<const char*>(begin_), static_cast<std::size_t>(end_ - begin_));
    const std::size_t end = written_value_end(text, static_cast<std::size_t>(p - begin_));
    return end == kNoPosition ? nullptr : begin_ + end;
  }

  bool carried(std::string_view key) const {
    for (std::string_view name : raw_->inner)
      if (name == key) return true;
    return false;
  }

  // Where the value at p ends when its text is exactly what the writer
  // writes for it, nested containers starting at depth + 1; null when it
  // is not (white space, a float, an integer the writer would write
  // otherwise, an escape the writer would not use, a repeated key, a fault
  // of any kind), and the value is then read as usual. Reads nothing.
  const unsigned char* skim(const unsigned char* p, int depth) {
    std::vector<SkimOpen>& open = skim_open_;
    open.clear();
    skim_keys_.clear();
    const unsigned char* e = end_;
    for (;;) {
      // A value.
      if (p == e) return nullptr;
      switch (*p) {
        case '{':
        case '[': {
          if (++depth > kMaxReadDepth) return nullptr;
          const bool object = *p == '{';
          ++p;
          if (p < e && *p == (object ? '}' : ']')) {
            ++p;
            --depth;
            break;
          }
          open.push_back({object, skim_keys_.size()});
          if (object && !(p = skim_key(p))) return nullptr;
          continue;
        }
        case '"':
          if (!(p = skim_string(p + 1))) return nullptr;
          break;
        case 't': if (!(p = skim_word(p, "true"))) return nullptr; break;
        case 'f': if (!(p = skim_word(p, "false"))) return nullptr; break;
        case 'n': if (!(p = skim_word(p, "null"))) return nullptr; break;
        default:
          if (!(p = skim_integer(p))) return nullptr;
      }
      // After a value: the next one, or the end of containers.
      for (;;) {
        if (open.empty()) return p;
        if (p == e) return nullptr;
        SkimOpen& top = open.back();
        if (*p == ',') {
          ++p;
          if (top.object && !(p = skim_key(p))) return nullptr;
          break;
        }
        if (*p != (top.object ? '}' : ']')) return nullptr;
        if (top.object && repeated_key(top.keys)) return nullptr;
        skim_keys_.resize(top.keys);
        open.pop_back();
        --depth;
        ++p;
      }
    }
  }

  // A key and its colon, the key's text kept for the repeat check.
  const unsigned char* skim_key(const unsigned char* p) {
    if (p == end_ || *p != '"') return nullptr;
    const unsigned char* start = p + 1;
    if (!(p = skim_string(start))) return nullptr;
    skim_keys_.emplace_back(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - 1 - start));
    if (p == end_ || *p != ':') return nullptr;
    return p + 1;
  }

  // Whether a key of the object whose keys start at `base` occurs twice.
  // Escapes are in the writer's form, so equal texts are equal keys.
  bool repeated_key(std::size_t base) {
    const std::size_t n = skim_keys_.size() - base;
    if (n < 2) return false;
    auto first = skim_keys_.begin() + static_cast<std::ptrdiff_t>(base);
    if (n <= 8) {
      for (auto a = first; a != skim_keys_.end(); ++a)
        for (auto b = a + 1; b != skim_keys_.end(); ++b)
          if (*a == *b) return true;
      return false;
    }
    std::sort(first, skim_keys_.end());
    return std::adjacent_find(first, skim_keys_.end()) != skim_keys_.end();
  }

  // A string body after its opening quote, in the writer's form; returns
  // the position after the closing quote.
  const unsigned char* skim_string(const unsigned char* p) {
    const unsigned char* e = end_;
    for (;;) {
      p = skip_ascii_plain(p, e);
      if (p == e || *p < 0x20) return nullptr;
      if (*p == '"') return p + 1;
      if (*p >= 0x80) {
        const std::size_t len = utf8_sequence(p, e);
        if (len == 0) return nullptr;
        p += len;
        continue;
      }
      // A backslash: only the escapes the writer writes.
      if (e - p < 2) return nullptr;
      switch (p[1]) {
        case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
          p += 2;
          continue;
        case 'u': {
          if (e - p < 6 || p[2] != '0' || p[3] != '0') return nullptr;
          const int hi = lower_hex(p[4]);
          const int lo = lower_hex(p[5]);
          if (hi < 0 || hi > 1 || lo < 0) return nullptr;
          const unsigned c = static_cast<unsigned>(hi * 16 + lo);
          if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return nullptr;
          p += 6;
          continue;
        }
        default: return nullptr;
      }
    }
  }

  static int lower_hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  const unsigned char* skim_word(const unsigned char* p, std::string_view word) {
    if (static_cast<std::size_t>(end_ - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
      return nullptr;
    return p + word.size();
  }

  // An integer as the writer writes it: no "-0", no leading zero, within
  // the 64-bit range it is held in; fractions and exponents are left to
  // the reader.
  const unsigned char* skim_integer(const unsigned char* p) {
    const unsigned char* e = end_;
    const bool negative = *p == '-';
    p += negative;
    if (p == e || !digit(*p)) return nullptr;
    if (*p == '0') {
      ++p;
      if (negative) return nullptr;
    } else {
      const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : ~std::uint64_t{0};
      std::uint64_t m = 0;
      while (p < e && digit(*p)) {
        const unsigned d = static_cast<unsigned>(*p++ - '0');
        if (m > (limit - d) / 10) return nullptr;
        m = m * 10 + d;
      }
    }
    if (p < e && (digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
    return p;
  }

  // Reads a string body from p, after its opening quote; returns the
  // position after the closing quote. The view points into the input when
  // the string has no escapes, into a scratch buffer otherwise; it is valid
  // until the next string is read.
  const unsigned char* string(const unsigned char* p, std::string_view& out) {
    const unsigned char* start = p;
    p = skip_text(p);
    if (p < end_ && *p == '"') {
      out = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
      return p + 1;
    }
    p_ = p;
    out = string_escaped(start);
    return p_;
  }

  // The plain run of a string body from p on: up to the quote, a
  // backslash, a control character or the end, past well-formed UTF-8
  // sequences; a malformed one is a fault.
  const unsigned char* skip_text(const unsigned char* p) {
    for (;;) {
      p = skip_ascii_plain(p, end_);
      if (p == end_ || *p < 0x80) return p;
      const std::size_t len = utf8_sequence(p, end_);
      if (len == 0) fail_at(Fault::InvalidUtf8, p + 1);
      p += len;
    }
  }

  // The rest of a string from p_ on, the bytes from `start` to p_ being
  // plain.
  [[gnu::noinline]] std::string_view string_escaped(const unsigned char* start) {
    if (p_ == end_) fail_eof(Fault::EofString);
    scratch_.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    for (;;) {
      if (p_ == end_) fail_eof(Fault::EofString);
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return scratch_;
      }
      if (c < 0x20) fail_here(Fault::ControlCharacter);
      if (c != '\\') {
        const unsigned char* run = p_;
        p_ = skip_text(p_);
        scratch_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        continue;
      }
      ++p_;
      if (p_ == end_) fail_eof(Fault::EofString);
      switch (*p_++) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': unicode_escape(); break;
        default: fail_at(Fault::InvalidEscape, p_);
      }
    }
  }
  std::uint32_t hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) fail_eof(Fault::EofString);
      int d = hex_digit(static_cast<char>(*p_));
      if (d < 0) fail_here(Fault::InvalidEscape);
      v = (v << 4) | static_cast<std::uint32_t>(d);
      ++p_;
    }
    return v;
  }

  void unicode_escape() {
    std::uint32_t cp = hex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(Fault::InvalidCodePoint, p_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) fail_eof(Fault::EofString);
      if (*p_ != '\\') fail_here(Fault::EndOfHexEscape);
      ++p_;
      if (p_ == end_) fail_eof(Fault::EofString);
      if (*p_ != 'u') fail_here(Fault::EndOfHexEscape);
      ++p_;
      std::uint32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail_at(Fault::LoneLeadingSurrogate, p_);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    // A scalar value by now: a lone surrogate of either kind has failed
    // above, and a pair has become the code point it stands for.
    utf8_append(scratch_, static_cast<char32_t>(cp));
  }

  const unsigned char* number(const unsigned char* p, Slot dst) {
    Value v;
    if (const unsigned char* after = short_number(p, end_, v)) {
      new (at(dst)) Value(std::move(v));
      return after;
    }
    return number_slow(p, dst);
  }

  [[gnu::noinline]] const unsigned char* number_slow(const unsigned char* p, Slot dst) {
    p_ = p;
    new (at(dst)) Value(number_general());
    return p_;
  }

  Value number_general() {
    const unsigned char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
      if (p_ == end_) fail_eof(Fault::EofValue);
      if (!digit(*p_)) fail_here(Fault::InvalidNumber);
    }
    const unsigned char* int_start = p_;
    std::uint64_t mantissa = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && digit(*p_)) fail_here(Fault::InvalidNumber);
    } else {
      while (p_ < end_ && digit(*p_)) {
        unsigned d = *p_ - '0';
        if (mantissa > (UINT64_MAX - d) / 10) overflow = true;
        mantissa = mantissa * 10 + d;
        ++p_;
      }
    }
    std::size_t int_digits = static_cast<std::size_t>(p_ - int_start);
    bool is_float = false;
    long frac_leading_zeros = 0;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) fail_eof(Fault::EofValue);
      if (!digit(*p_)) fail_here(Fault::InvalidNumber);
      bool seen_nonzero = false;
      while (p_ < end_ && digit(*p_)) {
        if (*p_ != '0') seen_nonzero = true;
        if (!seen_nonzero) ++frac_leading_zeros;
        ++p_;
      }
    }
    long exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      bool exp_negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
        exp_negative = *p_ == '-';
        ++p_;
      }
      if (p_ == end_) fail_eof(Fault::EofValue);
      if (!digit(*p_)) fail_here(Fault::InvalidNumber);
      while (p_ < end_ && digit(*p_)) {
        if (exponent < 100000000) exponent = exponent * 10 + (*p_ - '0');
        ++p_;
      }
      if (exp_negative) exponent = -exponent;
    }
    if (!is_float && !overflow) {
      if (!negative) return Value(mantissa);
      if (mantissa == 0) return Value(std::uint64_t{0});
      if (mantissa <= static_cast<std::uint64_t>(INT64_MAX) + 1)
        return Value(static_cast<std::int64_t>(0 - mantissa));
    }
    double d = 0;
    auto res = std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), d);
    if (res.ec == std::errc::result_out_of_range) {
      // Tell underflow (which reads as zero) from overflow by the decimal
      // magnitude of the text.
      bool int_zero = int_digits == 1 && *int_start == '0';
      long magnitude = (int_zero ? -frac_leading_zeros : static_cast<long>(int_digits)) + exponent;
      if (magnitude > 0) fail_at(Fault::NumberOutOfRange, p_);
      d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || std::isinf(d)) {
      fail_at(Fault::NumberOutOfRange, p_);
    }
    return Value(d);
  }

  const unsigned char* p_;
  const unsigned char* begin_;
  const unsigned char* end_;
  std::string scratch_;
  // Declared before the stacks: the values left on them when a reading
  // fails are freed first, then the arena lets go of its slab.
  detail::BlockArena arena_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  // Carrying members through unread (read with RawMembers).
  const RawMembers* raw_;
  const unsigned char* raw_object_ = nullptr;  // the object under raw_->outer
  struct SkimOpen {
    bool object;
    std::size_t keys;  // where the object's keys start in skim_keys_
  };
  std::vector<SkimOpen> skim_open_;
  std::vector<std::string_view> skim_keys_;
};

// Fills in the failure of `result`: the message and the place.
void locate(std::string_view text, Fault f, std::size_t consumed, ReadResult& result) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = consumed - line_start;
  std::string out = reason(f);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  result.error = std::move(out);
  // The message counts the revealing byte as consumed; an early end is
  // found at the end of the text itself.
  const bool early_end = f == Fault::EofValue || f == Fault::EofList || f == Fault::EofObject || f == Fault::EofString;
  result.fault = f;
  result.offset = early_end || consumed == 0 ? consumed : consumed - 1;
  result.line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < result.offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++result.line;
      start = i + 1;
    }
  }
  result.column = result.offset - start;
}

}  // namespace

namespace {

ReadResult read_with(std::string_view text, const RawMembers* raw) {
  ReadResult result;
  Reader reader(text, raw);
  try {
    result.value = reader.document();
  } catch (const Failure& f) {
    result.value = Value();
    locate(text, f.fault, f.consumed, result);
  }
  return result;
}

}  // namespace

ReadResult read(std::string_view text) { return read_with(text, nullptr); }

ReadAt read_at(std::string_view text, std::size_t pos, int depth) {
  ReadAt result;
  if (pos > text.size()) return result;
  // A number or a word, as most of what is read this way is, needs no
  // reader around it.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const auto* e = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  if (p < e && (digit(*p) || *p == '-')) {
    if (const unsigned char* after = short_number(p, e, result.value)) {
      result.end = static_cast<std::size_t>(after - reinterpret_cast<const unsigned char*>(text.data()));
      result.ok = true;
      return result;
    }
  } else if (static_cast<std::size_t>(e - p) >= 4 && std::memcmp(p, "null", 4) == 0) {
    result.end = pos + 4;
    result.ok = true;
    return result;
  }
  // The value is usually small beside the text around it: the arena's
  // first slab is sized for a member, not for the whole text.
  Reader reader(text, nullptr, 512);
  try {
    result.end = reader.value_at(pos, depth, result.value);
    result.ok = true;
  } catch (const Failure&) {
    result.value = Value();
  }
  return result;
}

ReadResult read(std::string_view text, const RawMembers& raw) { return read_with(text, &raw); }

ReadAt read_rest(std::string_view text, std::size_t pos, int depth, std::span<const std::string_view> carried) {
  ReadAt result;
  if (pos > text.size()) return result;
  const RawMembers raw{{}, carried, false};
  Reader reader(text, carried.empty() ? nullptr : &raw, text.size() - pos);
  try {
    result.end = reader.rest_at(pos, depth, result.value);
    result.ok = true;
  } catch (const Failure&) {
    result.value = Value();
  }
  return result;
}

}  // namespace kovi::json
