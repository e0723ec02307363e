// The record toolkit: reading records (plain data with named fields) from
// JSON values and writing them back, from one field list per record.
//
// Every record of the engine (plans, roles, machines, adapters, driver
// states, inputs, outputs) is declared once, next to its struct, as a list
// of fields in written order; reading, writing and every failure reason
// come from that list, so a record's member order is written exactly once.
//
// A record type R declares itself through one function found by
// argument-dependent lookup in R's namespace:
//
//   constexpr auto record_fields(json::Tag<Plan>) {
//     return json::record<Plan>("struct Plan", json::kArrayForm,
//                               json::field("platform", &Plan::platform), ...);
//   }
//
// An enumeration E declares its names the same way (written as strings,
// by value 0 .. N-1):
//
//   constexpr auto enum_names(json::Tag<SlotKind>) {
//     return json::enumeration<SlotKind>("enum SlotKind", "event", "delta");
//   }
//
// and an internally tagged record (a std::variant of records, one member
// naming the alternative) declares its tag member and alternative names,
// in the namespace of its alternatives (where lookup by the variant finds
// it):
//
//   constexpr auto record_fields(json::Tag<Input>) {
//     return json::tagged<Input>("internally tagged enum Input", "type", "connected", ...);
//   }
//
// Field types read and write through a Codec: strings, booleans, u64,
// i64, f64, any JSON value, views into a value that outlives the record,
// shared immutable values, std::optional (null or absent is none),
// std::vector (a JSON array), maps of records kept in member order
// (MapCodec), nested records, enumerations and tagged records. A record
// read from an owned value (an rvalue) takes its members over instead of
// copying them.
//
// Reasons, the texts a failed read reports:
//   missing field `{}`            a required field is absent
//   duplicate field `{}`          a field is given twice
//   invalid type: {}, expected {} a value of the wrong JSON type
//   invalid value: {}, expected {} a value of the right type but not allowed
//   invalid length {}, expected {} an array of the wrong size
//   unknown variant `{}`, expected {} an enumeration text that is not known
// The first failure, in field order, is the one reported. A request member
// that fails to read is reported as "{member}: {reason}" by the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"

namespace kovi::json {

// ---- reasons ----------------------------------------------------------------

// How a value is named in a reason: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_unexpected(const Value& v);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
// `expected` lists the variants: "one of `a`, `b`" is built by variant_list.
std::string unknown_variant(std::string_view text, std::string_view expected);
std::string variant_list(std::span<const std::string_view> names);
// "{record} with {n} element(s)", what an array form of a record expects.
std::string with_elements(std::string_view record, std::size_t n);

// The reasons' expected-texts for plain JSON types.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectSeq = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";

// ---- declarations -------------------------------------------------------------

// The argument of the declaration hooks (record_fields, enum_names).
template <typename T>
struct Tag {};

template <typename T>
struct Codec;  // how a field type reads and writes; specialised below

// Field flags. A required field that is absent fails; an optional one
// keeps the value the record's struct gives it by default. A field marked
// kSkipIfNone is optional and is left out of the written record when its
// value is none (an empty std::optional).
enum FieldFlags : unsigned { kRequired = 0, kOptional = 1, kSkipIfNone = 2 | kOptional };

template <typename R, typename T, typename C>
struct Field {
  std::string_view name;
  T R::*member;
  unsigned flags;
};

// A field of record R held in R::*member, read and written by Codec<T>, or
// by the codec C when one is given.
template <typename C = void, typename R, typename T>
constexpr auto field(std::string_view name, T R::*member, unsigned flags = kRequired) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return Field<R, T, Used>{name, member, flags};
}

// A record S whose fields stand in R's object itself, among R's own (the
// members of a configuration written flat into a larger state): read from
// and written into the same object, in S's field order at this place.
// Records with such a field are read from objects only.
template <typename R, typename S>
struct Flatten {
  S R::*member;
};

template <typename R, typename S>
constexpr Flatten<R, S> flatten(S R::*member) {
  return {member};
}

// Record flags: kArrayForm also reads the record from an array of its
// fields in written order (a missing trailing element gives an optional
// field its default; further elements are ignored unless kExactLength);
// kNullIsDefault reads null as the record with every field at its default;
// kTupleForm makes the record a tuple: read only from an array of exactly
// its fields and written as one (its name then reads "a tuple of size N").
enum RecordFlags : unsigned {
  kObjectForm = 0,
  kArrayForm = 1,
  kExactLength = 2,
  kNullIsDefault = 4,
  kTupleForm = 8 | kArrayForm | kExactLength,
};

template <typename R, typename... F>
struct RecordSpec {
  std::string_view name;  // as reasons name it: "struct Plan"
  unsigned flags;
  std::tuple<F...> fields;
};

template <typename R, typename... F>
constexpr RecordSpec<R, F...> record(std::string_view name, unsigned flags, F... fields) {
  return {name, flags, std::tuple<F...>(fields...)};
}

template <typename E, std::size_t N>
struct Enumeration {
  std::string_view name;                  // as reasons name it: "enum SlotKind"
  std::array<std::string_view, N> names;  // by value, 0 .. N-1

  constexpr std::string_view name_of(E e) const noexcept { return names[static_cast<std::size_t>(e)]; }
  constexpr std::optional<E> find(std::string_view text) const noexcept {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
  }
};

template <typename E, typename... S>
constexpr Enumeration<E, sizeof...(S)> enumeration(std::string_view name, S... names) {
  return {name, {std::string_view(names)...}};
}

// An internally tagged record V (a std::variant of records): the member
// `tag` names the alternative, by position in `names`; the other members
// belong to the alternative. Written with the tag first.
template <typename V, std::size_t N>
struct TaggedSpec {
  std::string_view name;  // as reasons name it
  std::string_view tag;
  std::array<std::string_view, N> names;
};

template <typename V, typename... S>
constexpr TaggedSpec<V, sizeof...(S)> tagged(std::string_view name, std::string_view tag, S... names) {
  static_assert(sizeof...(S) == std::variant_size_v<V>, "one name per alternative");
  return {name, tag, {std::string_view(names)...}};
}

// A view of a value that outlives the record (a member of the request, of a
// stored state): read without a copy, written as a copy.
struct View {
  const Value* at = nullptr;
  const Value& operator*() const noexcept { return at ? *at : null_value(); }
  const Value* operator->() const noexcept { return &**this; }
};

namespace detail {

template <typename T>
concept DeclaredRecord = requires { record_fields(Tag<T>{}); };
template <typename T>
concept DeclaredEnum = requires { enum_names(Tag<T>{}); };

// The source value, moved from when the record is read from an owned value.
template <typename Src>
Value take(Src&& v) {
  if constexpr (std::is_const_v<std::remove_reference_t<Src>> || std::is_lvalue_reference_v<Src>)
    return Value(v);
  else
    return Value(std::move(v));
}

// The field's member, in the value category of the record it comes from.
template <typename Src, typename T>
decltype(auto) forward_member(T& member) {
  if constexpr (std::is_const_v<std::remove_reference_t<Src>> || std::is_lvalue_reference_v<Src>)
    return static_cast<const T&>(member);
  else
    return static_cast<T&&>(member);
}

template <typename Src>
auto* member_of(Src&& v, std::string_view name) {
  return v.find(name);
}

template <typename Src>
auto* element_of(Src&& v, std::size_t i) {
  auto items = v.items();
  return i < items.size() ? &items[i] : nullptr;
}

template <typename Src, typename V>
decltype(auto) forward_value(V* v) {
  if constexpr (std::is_const_v<std::remove_reference_t<Src>> || std::is_lvalue_reference_v<Src> ||
                std::is_const_v<V>)
    return static_cast<const Value&>(*v);
  else
    return static_cast<Value&&>(*v);
}

template <typename C, typename T>
constexpr bool is_none(const T& t) {
  if constexpr (requires { C::none(t); })
    return C::none(t);
  else
    return false;
}

}  // namespace detail

// ---- reading and writing ---------------------------------------------------------

// Reads `v` into `out`; false with the reason when it fails. `out` is left
// in an unspecified state then. `Src` is a Value (taken over) or a const
// Value (copied from).
template <typename T, typename Src>
bool read_into(Src&& v, T& out, std::string& reason) {
  return Codec<T>::read(std::forward<Src>(v), out, reason);
}

// The value of `t`; members are moved out of an rvalue.
template <typename T>
Value to_value(T&& t) {
  return Codec<std::remove_cvref_t<T>>::write(std::forward<T>(t));
}

// ---- codecs -------------------------------------------------------------------------

template <>
struct Codec<Value> {
  template <typename Src>
  static bool read(Src&& v, Value& out, std::string&) {
    out = detail::take(std::forward<Src>(v));
    return true;
  }
  static Value write(const Value& v) { return v; }
  static Value write(Value&& v) { return std::move(v); }
};

// A JSON object kept as a value: anything else is "invalid type: ...,
// expected a map".
struct ObjectCodec {
  template <typename Src>
  static bool read(Src&& v, Value& out, std::string& reason) {
    if (!v.is_object()) {
      reason = invalid_type(v, kExpectMap);
      return false;
    }
    out = detail::take(std::forward<Src>(v));
    return true;
  }
  static Value write(const Value& v) { return v; }
  static Value write(Value&& v) { return std::move(v); }
};

template <>
struct Codec<View> {
  static bool read(const Value& v, View& out, std::string&) {
    out.at = &v;
    return true;
  }
  // A view never points into a value the record takes over.
  static bool read(Value&& v, View& out, std::string&) = delete;
  static Value write(const View& v) { return *v; }
};

template <>
struct Codec<std::shared_ptr<const Value>> {
  template <typename Src>
  static bool read(Src&& v, std::shared_ptr<const Value>& out, std::string&) {
    out = std::make_shared<const Value>(detail::take(std::forward<Src>(v)));
    return true;
  }
  static Value write(const std::shared_ptr<const Value>& v) { return v ? *v : Value(); }
};

template <>
struct Codec<std::string> {
  static bool read(const Value& v, std::string& out, std::string& reason);
  static Value write(const std::string& s) { return Value(s); }
};

template <>
struct Codec<bool> {
  static bool read(const Value& v, bool& out, std::string& reason);
  static Value write(bool b) { return Value(b); }
};

template <>
struct Codec<std::uint64_t> {
  static bool read(const Value& v, std::uint64_t& out, std::string& reason);
  static Value write(std::uint64_t n) { return Value(n); }
};

template <>
struct Codec<std::int64_t> {
  static bool read(const Value& v, std::int64_t& out, std::string& reason);
  static Value write(std::int64_t n) { return Value(n); }
};

template <>
struct Codec<double> {
  static bool read(const Value& v, double& out, std::string& reason);
  static Value write(double d) { return Value(d); }
};

template <typename T>
struct Codec<std::optional<T>> {
  template <typename Src>
  static bool read(Src&& v, std::optional<T>& out, std::string& reason) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T t{};
    if (!Codec<T>::read(std::forward<Src>(v), t, reason)) return false;
    out = std::move(t);
    return true;
  }
  static Value write(const std::optional<T>& t) { return t ? Codec<T>::write(*t) : Value(); }
  static Value write(std::optional<T>&& t) { return t ? Codec<T>::write(std::move(*t)) : Value(); }
  static bool none(const std::optional<T>& t) { return !t.has_value(); }
};

template <typename T>
struct Codec<std::vector<T>> {
  template <typename Src>
  static bool read(Src&& v, std::vector<T>& out, std::string& reason) {
    if (!v.is_array()) {
      reason = invalid_type(v, kExpectSeq);
      return false;
    }
    out.clear();
    out.reserve(v.size());
    for (auto& e : v.items()) {
      T t{};
      if (!Codec<T>::read(detail::forward_member<Src>(e), t, reason)) return false;
      out.push_back(std::move(t));
    }
    return true;
  }
  template <typename Src>
  static Value write(Src&& list) {
    Value out = Value::array(list.size());
    for (auto& e : list) out.push_back(Codec<T>::write(detail::forward_member<Src&&>(e)));
    return out;
  }
};

// A JSON object read into a list of entries in member order: each member's
// name goes to Entry::*Name (a std::string), its value, read by its codec,
// to Entry::*Item. Written back as an object in list order (a name given
// twice keeps its first position and its last value).
template <auto Name, auto Item>
struct MapCodec;

template <typename Entry, typename T, std::string Entry::*Name, T Entry::*Item>
struct MapCodec<Name, Item> {
  template <typename Src>
  static bool read(Src&& v, std::vector<Entry>& out, std::string& reason) {
    if (!v.is_object()) {
      reason = invalid_type(v, kExpectMap);
      return false;
    }
    out.clear();
    out.reserve(v.size());
    for (auto& m : v.members()) {
      Entry e{};
      e.*Name = std::string(m.key());
      if (!Codec<T>::read(detail::forward_member<Src>(m.value), e.*Item, reason)) return false;
      out.push_back(std::move(e));
    }
    return true;
  }
  template <typename Src>
  static Value write(Src&& list) {
    Value out = Value::object(list.size());
    for (auto& e : list) out.set(e.*Name, Codec<T>::write(detail::forward_member<Src&&>(e.*Item)));
    return out;
  }
};

template <detail::DeclaredEnum E>
struct Codec<E> {
  static bool read(const Value& v, E& out, std::string& reason) {
    constexpr auto spec = enum_names(Tag<E>{});
    if (!v.is_string()) {
      reason = invalid_type(v, spec.name);
      return false;
    }
    if (auto e = spec.find(v.as_string())) {
      out = *e;
      return true;
    }
    reason = unknown_variant(v.as_string(), variant_list(spec.names));
    return false;
  }
  static Value write(E e) { return Value(enum_names(Tag<E>{}).name_of(e)); }
};

// The name of an enumeration value, as records write it.
template <detail::DeclaredEnum E>
constexpr std::string_view enum_name(E e) noexcept {
  return enum_names(Tag<E>{}).name_of(e);
}

namespace detail {

// What an array of the wrong length is said to lack: "struct X with N
// elements", or the tuple itself.
inline std::string expected_elements(std::string_view record, unsigned flags, std::size_t count) {
  return (flags & kTupleForm) == kTupleForm ? std::string(record) : with_elements(record, count);
}

template <typename Src, typename R, typename T, typename C>
bool read_field(Src&& v, bool positional, std::size_t index, std::size_t count, std::string_view record,
                unsigned flags, const Field<R, T, C>& f, R& out, std::string& reason) {
  auto* m = positional ? element_of(v, index) : member_of(v, f.name);
  if (m == nullptr) {
    if (f.flags & kOptional) return true;
    reason = positional ? invalid_length(v.size(), expected_elements(record, flags, count)) : missing_field(f.name);
    return false;
  }
  return C::read(forward_value<Src>(m), out.*f.member, reason);
}

template <typename Spec, typename Src, typename R>
bool read_fields(const Spec& spec, Src&& v, bool positional, R& out, std::string& reason);
template <typename Spec, typename Src>
void write_fields(const Spec& spec, Src&& r, Value& out);

template <typename Src, typename R, typename S>
bool read_field(Src&& v, bool, std::size_t, std::size_t, std::string_view, unsigned, const Flatten<R, S>& f, R& out,
                std::string& reason) {
  return read_fields(record_fields(Tag<S>{}), std::forward<Src>(v), false, out.*f.member, reason);
}

template <typename Src, typename R, typename S>
void write_field(Src&& r, const Flatten<R, S>& f, Value& out) {
  write_fields(record_fields(Tag<S>{}), forward_member<Src&&>(r.*f.member), out);
}

template <typename Src, typename R, typename T, typename C>
void write_field(Src&& r, const Field<R, T, C>& f, Value& out) {
  if ((f.flags & kSkipIfNone) == kSkipIfNone && is_none<C>(r.*f.member)) return;
  if (out.is_array())
    out.push_back(C::write(forward_member<Src&&>(r.*f.member)));
  else
    out.append(f.name, C::write(forward_member<Src&&>(r.*f.member)));
}

// Reads the fields of a record from the members of an object, or from the
// elements of an array in field order.
template <typename Spec, typename Src, typename R>
bool read_fields(const Spec& spec, Src&& v, bool positional, R& out, std::string& reason) {
  constexpr std::size_t count = std::tuple_size_v<decltype(spec.fields)>;
  bool ok = true;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        ((ok = ok && read_field(std::forward<Src>(v), positional, index++, count, spec.name, spec.flags, f, out,
                                reason)),
         ...);
      },
      spec.fields);
  if (ok && positional && (spec.flags & kExactLength) && v.size() != count) {
    reason = invalid_length(v.size(), expected_elements(spec.name, spec.flags, count));
    ok = false;
  }
  return ok;
}

template <typename Spec, typename Src>
void write_fields(const Spec& spec, Src&& r, Value& out) {
  std::apply([&](const auto&... f) { (write_field(std::forward<Src>(r), f, out), ...); }, spec.fields);
}

template <typename T>
struct IsTagged : std::false_type {};
template <typename V, std::size_t N>
struct IsTagged<TaggedSpec<V, N>> : std::true_type {};

template <typename T>
concept DeclaredTagged = DeclaredRecord<T> && IsTagged<decltype(record_fields(Tag<T>{}))>::value;

}  // namespace detail

template <detail::DeclaredRecord R>
  requires(!detail::DeclaredTagged<R>)
struct Codec<R> {
  template <typename Src>
  static bool read(Src&& v, R& out, std::string& reason) {
    constexpr auto spec = record_fields(Tag<R>{});
    if (v.is_null() && (spec.flags & kNullIsDefault)) return true;
    const bool positional = (spec.flags & kArrayForm) && v.is_array();
    constexpr bool tuple = (spec.flags & kTupleForm) == kTupleForm;
    if (!positional && (tuple || !v.is_object())) {
      reason = invalid_type(v, spec.name);
      return false;
    }
    return detail::read_fields(spec, std::forward<Src>(v), positional, out, reason);
  }
  template <typename Src>
  static Value write(Src&& r) {
    constexpr auto spec = record_fields(Tag<R>{});
    constexpr std::size_t count = std::tuple_size_v<decltype(spec.fields)>;
    Value out = (spec.flags & kTupleForm) == kTupleForm ? Value::array(count) : Value::object(count);
    detail::write_fields(spec, std::forward<Src>(r), out);
    return out;
  }
};

template <detail::DeclaredTagged V>
struct Codec<V> {
  template <typename Src>
  static bool read(Src&& v, V& out, std::string& reason) {
    constexpr auto spec = record_fields(Tag<V>{});
    if (!v.is_object()) {
      reason = invalid_type(v, spec.name);
      return false;
    }
    const Value* tag = v.find(spec.tag);
    if (tag == nullptr) {
      reason = missing_field(spec.tag);
      return false;
    }
    if (!tag->is_string()) {
      reason = invalid_type(*tag, kExpectString);
      return false;
    }
    for (std::size_t i = 0; i < spec.names.size(); ++i)
      if (spec.names[i] == tag->as_string()) return read_alternative(std::forward<Src>(v), i, out, reason);
    reason = unknown_variant(tag->as_string(), variant_list(spec.names));
    return false;
  }
  template <typename Src>
  static Value write(Src&& t) {
    constexpr auto spec = record_fields(Tag<V>{});
    return std::visit(
        [&](auto&& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          constexpr auto fields = record_fields(Tag<A>{});
          Value out = Value::object(1 + std::tuple_size_v<decltype(fields.fields)>);
          out.append(spec.tag, Value(spec.names[t.index()]));
          detail::write_fields(fields, std::forward<decltype(alternative)>(alternative), out);
          return out;
        },
        std::forward<Src>(t));
  }

 private:
  template <std::size_t I = 0, typename Src>
  static bool read_alternative(Src&& v, std::size_t index, V& out, std::string& reason) {
    if constexpr (I < std::variant_size_v<V>) {
      if (index != I) return read_alternative<I + 1>(std::forward<Src>(v), index, out, reason);
      using A = std::variant_alternative_t<I, V>;
      A alternative{};
      if (!detail::read_fields(record_fields(Tag<A>{}), std::forward<Src>(v), false, alternative, reason))
        return false;
      out.template emplace<I>(std::move(alternative));
      return true;
    } else {
      return false;
    }
  }
};

}  // namespace kovi::json
