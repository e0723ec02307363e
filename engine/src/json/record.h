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
#include "json/writer.h"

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
  ShortText key = short_text(name);  // the name as a value holds it
};

// A field of record R held in R::*member, read and written by Codec<T>, or
// by the codec C when one is given.
template <typename C = void, typename R, typename T>
constexpr auto field(std::string_view name, T R::*member, unsigned flags = kRequired) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return Field<R, T, Used>{name, member, flags, short_text(name)};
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

// The object a record was read from when it was read from an owned value:
// its members taken by the record's fields, their keys kept. Writing the
// record back puts the members into the same object instead of building a
// new one, so a record that goes through a step and back (a driver's plans
// and bindings) costs no allocation on the way out. Copied with the record
// like any value; empty for records that were built, not read.
struct Shell {
  Value object;
};

template <typename R>
struct ShellField {
  Shell R::*member;
};

// Declares where a record keeps its shell; listed last among its fields.
template <typename R>
constexpr ShellField<R> shell(Shell R::*member) {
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

// The arena the blocks of a value being written come from: records write
// many small objects, which are then written out and freed together. Set
// for the outermost to_value of a thread; null (the heap) outside it.
inline thread_local BlockArena* write_arena = nullptr;

class WriteArenaScope {
 public:
  WriteArenaScope() noexcept : arena_(4 * 1024), outer_(write_arena) {
    if (outer_ == nullptr) write_arena = &arena_;
  }
  ~WriteArenaScope() {
    if (outer_ == nullptr) write_arena = nullptr;
  }
  WriteArenaScope(const WriteArenaScope&) = delete;
  WriteArenaScope& operator=(const WriteArenaScope&) = delete;

 private:
  BlockArena arena_;
  BlockArena* outer_;
};

// Where a record's written members go: an array of members for an object
// (built in one go once all are there), or the elements of a tuple.
struct MemberSink {
  Member* members;
  std::size_t size = 0;
  void add(std::string_view name, Value v) {
    new (&members[size].key_) Value(Value::string_from(name, write_arena));
    new (&members[size].value) Value(std::move(v));
    ++size;
  }
};

template <typename Spec, typename Src>
void write_fields(const Spec& spec, Src&& r, MemberSink& out);

// Raw room for the members of one record, destroyed with what was built.
template <std::size_t N>
struct MemberBuffer {
  alignas(Member) unsigned char bytes[sizeof(Member) * (N == 0 ? 1 : N)];
  MemberSink sink{reinterpret_cast<Member*>(bytes)};
  MemberBuffer() = default;
  MemberBuffer(const MemberBuffer&) = delete;
  MemberBuffer& operator=(const MemberBuffer&) = delete;
  ~MemberBuffer() {
    for (std::size_t i = 0; i < sink.size; ++i) sink.members[i].~Member();
  }
  std::span<Member> span() noexcept { return {sink.members, sink.size}; }
};

template <typename T>
concept DeclaredRecord = requires { record_fields(Tag<T>{}); };

// The record's declaration, one constant per type: readers and writers
// refer to it in place rather than building it on every call.
template <typename T>
inline constexpr auto spec_of = record_fields(Tag<T>{});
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

// The member `name` of an object. Records are mostly read from objects
// they wrote, whose members stand in field order: the member at `cursor`
// is tried first, and the cursor moves past the member found.
template <typename Src>
auto* member_of(Src&& v, std::string_view name, const ShortText& key, std::size_t& cursor) {
  auto members = v.members();
  if (cursor < members.size() &&
      (key.usable ? members[cursor].key_.is_text(key) : members[cursor].key() == name))
    return &members[cursor++].value;
  const std::size_t at = v.index_of(name);
  if (at == Value::npos) return static_cast<decltype(&members[0].value)>(nullptr);
  cursor = at + 1;
  return &members[at].value;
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

// Writes `x` over `slot`, a member of an object the record was read from.
// What the codec can keep of the slot it keeps: an unchanged string stays,
// a list or map of the same shape has its elements written in place.
template <typename C, typename X>
void write_slot(X&& x, Value& slot) {
  if constexpr (requires { C::same(x, slot); })
    if (C::same(x, slot)) return;
  if constexpr (requires { C::write_into(std::forward<X>(x), slot); })
    C::write_into(std::forward<X>(x), slot);
  else
    slot = C::write(std::forward<X>(x));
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
  detail::WriteArenaScope arena;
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
  static Value write(const std::string& s) { return Value::string_from(s, detail::write_arena); }
  static bool same(const std::string& s, const Value& v) noexcept { return v.is_string() && v.as_string() == s; }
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
  static bool same(const std::optional<T>& t, const Value& v) noexcept
    requires requires { Codec<T>::same(*t, v); }
  {
    return t ? Codec<T>::same(*t, v) : v.is_null();
  }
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
    for (auto& e : v.items())
      if (!Codec<T>::read(detail::forward_member<Src>(e), out.emplace_back(), reason)) return false;
    return true;
  }
  template <typename Src>
  static Value write(Src&& list) {
    Value out = Value::array(list.size(), detail::write_arena);
    for (auto& e : list) out.push_back(Codec<T>::write(detail::forward_member<Src&&>(e)));
    return out;
  }
  // Over the array the list was read from, when it has as many elements.
  template <typename Src>
  static void write_into(Src&& list, Value& slot) {
    if (!slot.is_array() || slot.size() != list.size()) {
      slot = write(std::forward<Src>(list));
      return;
    }
    std::span<Value> items = slot.items();
    for (std::size_t i = 0; i < items.size(); ++i)
      detail::write_slot<Codec<T>>(detail::forward_member<Src&&>(list[i]), items[i]);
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
      Entry& e = out.emplace_back();
      e.*Name = m.key();
      if (!Codec<T>::read(detail::forward_member<Src>(m.value), e.*Item, reason)) return false;
    }
    return true;
  }
  template <typename Src>
  static Value write(Src&& list) {
    // Built in one go: the object's index is made once, for its final size.
    // Small maps (the roles of a plan) gather their members on the stack.
    if (list.size() <= kSmall) {
      detail::MemberBuffer<kSmall> buffer;
      for (auto& e : list) buffer.sink.add(e.*Name, Codec<T>::write(detail::forward_member<Src&&>(e.*Item)));
      return Value::object_from(buffer.span(), detail::write_arena);
    }
    std::vector<Member> members;
    members.reserve(list.size());
    for (auto& e : list)
      members.push_back(Member{Value::string_from(e.*Name, detail::write_arena),
                               Codec<T>::write(detail::forward_member<Src&&>(e.*Item))});
    return Value::object_from(members, detail::write_arena);
  }
  // Over the object the list was read from, when its names are the
  // entries' names in order: names and index stay, values are replaced.
  template <typename Src>
  static void write_into(Src&& list, Value& slot) {
    if (!same_names(list, slot)) {
      slot = write(std::forward<Src>(list));
      return;
    }
    std::span<Member> members = slot.members();
    for (std::size_t i = 0; i < members.size(); ++i)
      detail::write_slot<Codec<T>>(detail::forward_member<Src&&>(list[i].*Item), members[i].value);
  }

 private:
  static constexpr std::size_t kSmall = 8;

  static bool same_names(const std::vector<Entry>& list, const Value& slot) {
    if (!slot.is_object() || slot.size() != list.size()) return false;
    std::span<const Member> members = slot.members();
    for (std::size_t i = 0; i < members.size(); ++i)
      if (members[i].key() != list[i].*Name) return false;
    return true;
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
                unsigned flags, const Field<R, T, C>& f, R& out, std::string& reason, std::size_t& cursor) {
  auto* m = positional ? element_of(v, index) : member_of(v, f.name, f.key, cursor);
  if (m == nullptr) {
    if (f.flags & kOptional) return true;
    reason = positional ? invalid_length(v.size(), expected_elements(record, flags, count)) : missing_field(f.name);
    return false;
  }
  return C::read(forward_value<Src>(m), out.*f.member, reason);
}

template <typename Spec, typename Src, typename R>
bool read_fields(const Spec& spec, Src&& v, bool positional, R& out, std::string& reason, std::size_t& cursor);
// The most members a record writes: its fields, a flattened record's
// counted as its own fields.
template <typename R, typename T, typename C>
constexpr std::size_t members_of(const Field<R, T, C>&) {
  return 1;
}
template <typename R, typename S>
constexpr std::size_t members_of(const Flatten<R, S>&) {
  return std::apply([](const auto&... f) { return (std::size_t{0} + ... + members_of(f)); },
                    spec_of<S>.fields);
}
template <typename R>
constexpr std::size_t members_of(const ShellField<R>&) {
  return 0;
}
template <typename Spec>
constexpr std::size_t member_capacity(const Spec& spec) {
  return std::apply([](const auto&... f) { return (std::size_t{0} + ... + members_of(f)); }, spec.fields);
}


// The shell: the source object itself, once every other field has taken
// its member (a shell field is the last of its record). Only objects the
// record owns are kept.
template <typename Src, typename R>
bool read_field(Src&& v, bool positional, std::size_t, std::size_t, std::string_view, unsigned,
                const ShellField<R>& f, R& out, std::string&, std::size_t&) {
  if constexpr (!std::is_const_v<std::remove_reference_t<Src>> && !std::is_lvalue_reference_v<Src>) {
    if (!positional) (out.*f.member).object = Value(std::move(v));
  }
  return true;
}

template <typename Src, typename R>
void write_field(Src&&, const ShellField<R>&, MemberSink&) {}


template <typename Src, typename R, typename S>
bool read_field(Src&& v, bool, std::size_t, std::size_t, std::string_view, unsigned, const Flatten<R, S>& f, R& out,
                std::string& reason, std::size_t& cursor) {
  return read_fields(spec_of<S>, std::forward<Src>(v), false, out.*f.member, reason, cursor);
}

template <typename Src, typename R, typename S>
void write_field(Src&& r, const Flatten<R, S>& f, MemberSink& out) {
  write_fields(spec_of<S>, forward_member<Src&&>(r.*f.member), out);
}

template <typename Src, typename R, typename T, typename C>
void write_field(Src&& r, const Field<R, T, C>& f, MemberSink& out) {
  if ((f.flags & kSkipIfNone) == kSkipIfNone && is_none<C>(r.*f.member)) return;
  out.add(f.name, C::write(forward_member<Src&&>(r.*f.member)));
}

// Reads the fields of a record from the members of an object, or from the
// elements of an array in field order.
template <typename Spec, typename Src, typename R>
bool read_fields(const Spec& spec, Src&& v, bool positional, R& out, std::string& reason, std::size_t& cursor) {
  constexpr std::size_t count = member_capacity(spec_of<R>);
  bool ok = true;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        ((ok = ok && read_field(std::forward<Src>(v), positional, index++, count, spec.name, spec.flags, f, out,
                                reason, cursor)),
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
void write_fields(const Spec& spec, Src&& r, MemberSink& out) {
  std::apply([&](const auto&... f) { (write_field(std::forward<Src>(r), f, out), ...); }, spec.fields);
}

template <typename T>
struct IsTagged : std::false_type {};
template <typename V, std::size_t N>
struct IsTagged<TaggedSpec<V, N>> : std::true_type {};

template <typename T>
concept DeclaredTagged = DeclaredRecord<T> && IsTagged<decltype(record_fields(Tag<T>{}))>::value;

template <typename F, typename R>
Shell* shell_field(const F&, R&) {
  return nullptr;
}
template <typename R>
Shell* shell_field(const ShellField<R>& f, R& r) {
  return &(r.*f.member);
}

// The record's shell when it declares one.
template <typename Spec, typename R>
Shell* shell_of(const Spec& spec, R& r) {
  Shell* found = nullptr;
  std::apply([&](const auto&... f) { ((found = found ? found : shell_field(f, r)), ...); }, spec.fields);
  return found;
}

// Whether the shell's members, from position `at` on, are the record's
// fields as it would write them, in order; `at` ends past them.
template <typename Src, typename R, typename T, typename C>
bool shell_matches(const Field<R, T, C>& f, Src& r, std::span<const Member> members, std::size_t& at) {
  if ((f.flags & kSkipIfNone) == kSkipIfNone && is_none<C>(r.*f.member)) return true;
  if (at >= members.size()) return false;
  const Value& key = members[at++].key_;
  return f.key.usable ? key.is_text(f.key) : key.as_string() == f.name;
}
template <typename Src, typename R>
bool shell_matches(const ShellField<R>&, Src&, std::span<const Member>, std::size_t&) {
  return true;
}
template <typename Src, typename R, typename S>
bool shell_matches(const Flatten<R, S>& f, Src& r, std::span<const Member> members, std::size_t& at) {
  return std::apply([&](const auto&... g) { return (shell_matches(g, r.*f.member, members, at) && ...); },
                    spec_of<S>.fields);
}

// Writes the fields' values into the shell's members, in order.
template <typename Src, typename R, typename T, typename C>
void shell_fill(const Field<R, T, C>& f, Src&& r, std::span<Member> members, std::size_t& at) {
  if ((f.flags & kSkipIfNone) == kSkipIfNone && is_none<C>(r.*f.member)) return;
  write_slot<C>(forward_member<Src&&>(r.*f.member), members[at++].value);
}
template <typename Src, typename R>
void shell_fill(const ShellField<R>&, Src&&, std::span<Member>, std::size_t&) {}
template <typename Src, typename R, typename S>
void shell_fill(const Flatten<R, S>& f, Src&& r, std::span<Member> members, std::size_t& at) {
  std::apply([&](const auto&... g) { (shell_fill(g, forward_member<Src&&>(r.*f.member), members, at), ...); },
             spec_of<S>.fields);
}

// Writes the record into its shell when the shell holds exactly the
// record's members in written order: true, with the shell filled.
template <typename Spec, typename R>
bool write_into_shell(const Spec& spec, R&& r, Value& shell) {
  if (!shell.is_object()) return false;
  std::span<Member> members = shell.members();
  std::size_t at = 0;
  const bool matches =
      std::apply([&](const auto&... f) { return (shell_matches(f, r, members, at) && ...); }, spec.fields);
  if (!matches || at != members.size()) return false;
  at = 0;
  std::apply([&](const auto&... f) { (shell_fill(f, std::move(r), members, at), ...); }, spec.fields);
  return true;
}


}  // namespace detail

template <detail::DeclaredRecord R>
  requires(!detail::DeclaredTagged<R>)
struct Codec<R> {
  template <typename Src>
  static bool read(Src&& v, R& out, std::string& reason) {
    constexpr const auto& spec = detail::spec_of<R>;
    if (v.is_null() && (spec.flags & kNullIsDefault)) return true;
    const bool positional = (spec.flags & kArrayForm) && v.is_array();
    constexpr bool tuple = (spec.flags & kTupleForm) == kTupleForm;
    if (!positional && (tuple || !v.is_object())) {
      reason = invalid_type(v, spec.name);
      return false;
    }
    std::size_t cursor = 0;
    return detail::read_fields(spec, std::forward<Src>(v), positional, out, reason, cursor);
  }
  template <typename Src>
  static Value write(Src&& r) {
    constexpr const auto& spec = detail::spec_of<R>;
    if constexpr (!std::is_const_v<std::remove_reference_t<Src>> && !std::is_lvalue_reference_v<Src> &&
                  (spec.flags & kTupleForm) != kTupleForm) {
      // A record read from an owned object goes back into that object.
      if (Shell* shell = detail::shell_of(spec, r))
        if (detail::write_into_shell(spec, std::move(r), shell->object)) return std::move(shell->object);
    }
    detail::MemberBuffer<detail::member_capacity(spec)> buffer;
    detail::write_fields(spec, std::forward<Src>(r), buffer.sink);
    if constexpr ((spec.flags & kTupleForm) == kTupleForm) {
      Value out = Value::array(buffer.sink.size, detail::write_arena);
      for (Member& m : buffer.span()) out.push_back(std::move(m.value));
      return out;
    } else {
      return Value::object_from(buffer.span(), detail::write_arena);
    }
  }
};

template <detail::DeclaredTagged V>
struct Codec<V> {
  template <typename Src>
  static bool read(Src&& v, V& out, std::string& reason) {
    constexpr const auto& spec = detail::spec_of<V>;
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
  // Over the object the variant was read from, when it holds the same
  // alternative with the same members in written order.
  template <typename Src>
  static void write_into(Src&& t, Value& slot) {
    if constexpr (!std::is_const_v<std::remove_reference_t<Src>> && !std::is_lvalue_reference_v<Src>) {
      const bool done = std::visit(
          [&](auto& alternative) {
            constexpr const auto& fields = detail::spec_of<std::remove_cvref_t<decltype(alternative)>>;
            if (!slot.is_object()) return false;
            std::span<Member> members = slot.members();
            const std::string_view name = detail::spec_of<V>.names[t.index()];
            if (members.empty() || members[0].key() != detail::spec_of<V>.tag || !members[0].value.is_string() ||
                members[0].value.as_string() != name)
              return false;
            std::size_t at = 1;
            const bool matches = std::apply(
                [&](const auto&... f) { return (detail::shell_matches(f, alternative, members, at) && ...); },
                fields.fields);
            if (!matches || at != members.size()) return false;
            at = 1;
            std::apply([&](const auto&... f) { (detail::shell_fill(f, std::move(alternative), members, at), ...); },
                       fields.fields);
            return true;
          },
          t);
      if (done) return;
    }
    slot = write(std::forward<Src>(t));
  }
  template <typename Src>
  static Value write(Src&& t) {
    constexpr const auto& spec = detail::spec_of<V>;
    return std::visit(
        [&](auto&& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          constexpr const auto& fields = detail::spec_of<A>;
          detail::MemberBuffer<1 + detail::member_capacity(fields)> buffer;
          buffer.sink.add(spec.tag, Value(spec.names[t.index()]));
          detail::write_fields(fields, std::forward<decltype(alternative)>(alternative), buffer.sink);
          return Value::object_from(buffer.span(), detail::write_arena);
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
      std::size_t cursor = 1;  // after the tag, where records are written with it
      if (!detail::read_fields(detail::spec_of<A>, std::forward<Src>(v), false, alternative, reason, cursor))
        return false;
      out.template emplace<I>(std::move(alternative));
      return true;
    } else {
      return false;
    }
  }
};

// ---- the fields after one field ----------------------------------------------
//
// A record whose leading fields come from elsewhere (a driver state whose
// configuration is known already) reads and writes only the fields after
// the field named `after`, from its own field list. Flattened records and
// the shell among those fields are passed over.

namespace detail {

template <typename F>
constexpr bool plain_field = requires(const F& f) { f.member; f.flags; f.key; };

template <typename R, typename T, typename C>
void write_field_text(const R& r, const Field<R, T, C>& f, std::string& out) {
  if ((f.flags & kSkipIfNone) == kSkipIfNone && is_none<C>(r.*f.member)) return;
  out.push_back(',');
  write_string(f.name, out);
  out.push_back(':');
  if constexpr (std::is_same_v<T, Value> && std::is_same_v<C, Codec<Value>>)
    write(r.*f.member, out);
  else
    write(C::write(r.*f.member), out);
}

}  // namespace detail

// Reads R's fields after `after` from the members of the object `v`, as
// the record's reader would; false with the reason of the first that fails.
template <detail::DeclaredRecord R, typename Src>
bool read_fields_after(std::string_view after, Src&& v, R& out, std::string& reason) {
  if (!v.is_object()) {
    reason = invalid_type(v, detail::spec_of<R>.name);
    return false;
  }
  constexpr const auto& spec = detail::spec_of<R>;
  bool started = false, ok = true;
  std::size_t cursor = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          if constexpr (detail::plain_field<F>) {
            if (started && ok)
              ok = detail::read_field(std::forward<Src>(v), false, 0, 0, spec.name, spec.flags, field, out, reason,
                                      cursor);
            if (field.name == after) started = true;
          }
        };
        (one(f), ...);
      },
      spec.fields);
  return ok;
}

// Appends R's fields after `after` to `out` as the members of an object
// the record is written into ("," then "name":value for each, in written
// order), the text writing the whole record would give them. Plain values
// are written where they stand, without a copy.
// `own(name, out)` may write a member itself (and return true).
template <detail::DeclaredRecord R, typename Own>
void write_fields_after(std::string_view after, const R& r, std::string& out, Own&& own) {
  detail::WriteArenaScope arena;
  constexpr const auto& spec = detail::spec_of<R>;
  bool started = false;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          if constexpr (detail::plain_field<F>) {
            if (started && !own(field.name, out)) detail::write_field_text(r, field, out);
            if (field.name == after) started = true;
          }
        };
        (one(f), ...);
      },
      spec.fields);
}
template <detail::DeclaredRecord R>
void write_fields_after(std::string_view after, const R& r, std::string& out) {
  write_fields_after(after, r, out, [](std::string_view, std::string&) { return false; });
}

}  // namespace kovi::json
