/*
 * Builds the failure reasons of record reading and reads the plain field types. Each reason is put
 * together by cat from fixed pieces and from describe_unexpected, which shows floats and strings
 * in the writer's own format. Each Codec read checks the value's type first. On a match it stores
 * the value and returns true; otherwise it sets `reason` and returns false with `out` untouched.
 */
#include "json/record.h"

#include "json/writer.h"

namespace kovi::json {

namespace {

// Joins message pieces (avoids temporaries of operator+ chains).
std::string cat(std::initializer_list<std::string_view> parts) {
  // The piece sizes are summed first so the result allocates only once.
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

std::string describe_unexpected(const Value& v) {
  std::string out;
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Uint: return cat({"integer `", std::to_string(v.as_uint()), "`"});
    case Type::Int: return cat({"integer `", std::to_string(v.as_int()), "`"});
    // Float and string text come from the writer, so a reason shows them as they would be written,
    // a string with its quotes and escapes.
    case Type::Float:
      out = "floating point `";
      write_float(v.as_float(), out);
      out += "`";
      return out;
    case Type::String:
      out = "string ";
      write_string(v.as_string(), out);
      return out;
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  // Reached only for a type outside the cases above, which is named as null.
  return "null";
}

std::string missing_field(std::string_view name) { return cat({"missing field `", name, "`"}); }
std::string duplicate_field(std::string_view name) { return cat({"duplicate field `", name, "`"}); }

std::string invalid_type(const Value& v, std::string_view expected) {
  return cat({"invalid type: ", describe_unexpected(v), ", expected ", expected});
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return cat({"invalid value: ", describe_unexpected(v), ", expected ", expected});
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return cat({"invalid length ", std::to_string(n), ", expected ", expected});
}

std::string unknown_variant(std::string_view text, std::string_view expected) {
  return cat({"unknown variant `", text, "`, expected ", expected});
}

std::string variant_list(std::span<const std::string_view> names) {
  if (names.empty()) return "no variants";
  // One name gives "`a`", two give "`a` or `b`", and three or more give "one of `a`, `b`, `c`".
  if (names.size() == 1) return cat({"`", names[0], "`"});
  if (names.size() == 2) return cat({"`", names[0], "` or `", names[1], "`"});
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += cat({"`", names[i], "`"});
  }
  return out;
}

std::string with_elements(std::string_view record, std::size_t n) {
  // For example ("struct Plan", 1) gives "struct Plan with 1 element", and a count of 3 gives
  // "struct Plan with 3 elements".
  return cat({record, " with ", std::to_string(n), n == 1 ? " element" : " elements"});
}

bool Codec<std::string>::read(const Value& v, std::string& out, std::string& reason) {
  if (!v.is_string()) {
    reason = invalid_type(v, kExpectString);
    return false;
  }
  out.assign(v.as_string());
  return true;
}

bool Codec<bool>::read(const Value& v, bool& out, std::string& reason) {
  if (!v.is_bool()) {
    reason = invalid_type(v, kExpectBool);
    return false;
  }
  out = v.as_bool();
  return true;
}

bool Codec<std::uint64_t>::read(const Value& v, std::uint64_t& out, std::string& reason) {
  // The reader makes a signed integer only of a negative number, so it is the right kind with a
  // wrong value: -1 reports invalid value rather than invalid type.
  if (v.is_int()) {
    reason = invalid_value(v, kExpectU64);
    return false;
  }
  if (!v.is_uint()) {
    reason = invalid_type(v, kExpectU64);
    return false;
  }
  out = v.as_uint();
  return true;
}

bool Codec<std::int64_t>::read(const Value& v, std::int64_t& out, std::string& reason) {
  if (v.is_int()) {
    out = v.as_int();
    return true;
  }
  if (!v.is_uint()) {
    reason = invalid_type(v, kExpectI64);
    return false;
  }
  // Unsigned values above INT64_MAX, such as 9223372036854775808, do not fit and are reported as
  // an invalid value.
  if (v.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) {
    reason = invalid_value(v, kExpectI64);
    return false;
  }
  out = static_cast<std::int64_t>(v.as_uint());
  return true;
}

bool Codec<double>::read(const Value& v, double& out, std::string& reason) {
  // Any number is accepted, integers included, and converted by as_double.
  if (!v.is_number()) {
    reason = invalid_type(v, kExpectF64);
    return false;
  }
  out = v.as_double();
  return true;
}

}  // namespace kovi::json
