/*
 * Manages an adapter: four JSON objects (entries, enum ranges, unsupported, remaps). Each entry
 * maps a DP id to a three-element array [code, converter, config]. The adapter either owns copies
 * of these objects in own_ or views them in place through the pointers in at_; every read goes
 * through at_, which is re-pointed at own_ whenever the adapter owns. Any change first copies
 * viewed data into own_ and then clears by_code_. by_code_ is an open-addressing index from code
 * to entry position, rebuilt lazily on the next lookup.
 */
#include "adapter/adapter.h"

#include <cstring>
#include <utility>

#include "base/read_record.h"
#include "platform/text_hash.h"

namespace kovi::adapter {

namespace {

constexpr std::string_view kEntryName = "a tuple of size 3";

// Why a value is not an entry [code, converter, config], or "" when it is
// one. Elements are checked in order, so [1] names the code's type before
// the missing elements.
std::string entry_problem(const Value& e) {
  if (!e.is_array()) return json::invalid_type(e, kEntryName);
  auto items = e.items();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= items.size()) return json::invalid_length(items.size(), kEntryName);
    if (i < 2 && !items[i].is_string()) return json::invalid_type(items[i], json::kExpectString);
  }
  // Reached only when the first three elements are fine, so a longer array is reported by its
  // length, e.g. [a, b, c, d] gives length 4.
  if (items.size() != 3) return json::invalid_length(items.size(), kEntryName);
  return {};
}

// Why "entries" is not an object of entries, or "".
std::string entries_problem(const Value& entries) {
  if (!entries.is_object()) return json::invalid_type(entries, json::kExpectMap);
  for (const json::Member& m : entries.members()) {
    std::string problem = entry_problem(m.value);
    if (!problem.empty()) return problem;
  }
  return {};
}

std::size_t hash_code(std::string_view s) noexcept { return static_cast<std::size_t>(text_hash(s)); }

std::string_view code_of(const Value& entry) noexcept { return entry.items()[0].as_string(); }

}  // namespace

Adapter::Adapter() {
  own_ = Owned{Value::object(), Value::object(), Value::object(), Value::object()};
  point_at_own();
}

// A viewing copy shares the viewed pointers, but an owning copy must point at_ at its own own_, or
// it would read from the other adapter.
Adapter::Adapter(const Adapter& other)
    : own_(other.own_), viewing_(other.viewing_), by_code_(other.by_code_) {
  if (viewing_)
    at_ = other.at_;
  else
    point_at_own();
}

Adapter::Adapter(Adapter&& other) noexcept { take_from(other); }

void Adapter::take_from(Adapter& other) noexcept {
  own_ = std::move(other.own_);
  viewing_ = other.viewing_;
  by_code_ = std::move(other.by_code_);
  if (viewing_)
    at_ = other.at_;
  else
    point_at_own();
  // The moved-from adapter is the empty one.
  other.own_ = Owned{Value::object(), Value::object(), Value::object(), Value::object()};
  other.point_at_own();
  other.viewing_ = false;
  other.by_code_.clear();
}

Adapter& Adapter::operator=(const Adapter& other) {
  if (this != &other) {
    // Copying first and then moving means a throwing copy leaves *this unchanged.
    Adapter copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Adapter& Adapter::operator=(Adapter&& other) noexcept {
  if (this != &other) take_from(other);
  return *this;
}

void Adapter::point_at_own() noexcept {
  at_ = Viewed{{&own_.entries}, {&own_.enum_ranges}, {&own_.unsupported}, {&own_.remaps}};
}

Result<Adapter> Adapter::from(Result<Owned> read) {
  // Errors from reading the record pass through unchanged, and only a readable record has its
  // entries checked.
  if (!read.ok()) return std::move(read).error();
  if (std::string problem = entries_problem(read->entries); !problem.empty()) return request_error(std::move(problem));
  Adapter a;
  a.own_ = std::move(read).value();
  a.point_at_own();
  return a;
}

Result<Adapter> Adapter::read(const Value& v) { return from(read_record<Owned>(v)); }

Result<Adapter> Adapter::read(Value&& v) { return from(read_record<Owned>(std::move(v))); }

Result<Adapter> Adapter::view(const Value& v) {
  Result<Viewed> viewed = read_record<Viewed>(v);
  if (!viewed.ok()) return std::move(viewed).error();
  if (std::string problem = entries_problem(*viewed->entries); !problem.empty())
    return request_error(std::move(problem));
  Adapter a;
  // Reads go through at_ into v, so v must stay alive and unchanged while this adapter views it.
  a.at_ = viewed.value();
  a.viewing_ = true;
  return a;
}

Value Adapter::to_value() const { return json::to_value(at_); }

Value Adapter::into_value() && {
  if (viewing_) return to_value();
  Value out = json::to_value(std::move(own_));
  *this = Adapter();
  return out;
}

// `position` must be below the entry count; nothing is checked here.
EntryRef Adapter::entry_at(std::size_t position) const noexcept {
  const json::Member& m = entries().members()[position];
  auto items = m.value.items();
  std::string_view converter = items[1].as_string();
  return EntryRef{m.key(), items[0].as_string(), converter, find_converter(converter), items[2]};
}

std::optional<EntryRef> Adapter::entry(std::string_view dp_id) const noexcept {
  std::size_t at = entries().index_of(dp_id);
  if (at == Value::npos) return std::nullopt;
  return entry_at(at);
}

std::optional<EntryRef> Adapter::first_with_code(std::string_view code) const {
  std::size_t at = code_position(code);
  if (at == npos) return std::nullopt;
  return entry_at(at);
}

std::size_t Adapter::code_position(std::string_view code) const {
  if (by_code_.empty()) {
    // With no entries nothing is indexed, so an empty by_code_ means either no entries or an index
    // not yet built.
    if (entries().empty()) return npos;
    index();
  }
  auto ms = entries().members();
  // The capacity is a power of two, so the mask wraps the probe. A slot holds a position plus one,
  // and 0 marks it empty. The probe ends because at least half the slots stay empty.
  std::size_t mask = by_code_.size() - 1;
  for (std::size_t i = hash_code(code) & mask;; i = (i + 1) & mask) {
    std::uint32_t slot = by_code_[i];
    if (slot == 0) return npos;
    if (code_of(ms[slot - 1].value) == code) return slot - 1;
  }
}

void Adapter::index() const {
  auto ms = entries().members();
  by_code_.clear();
  if (ms.empty()) return;
  std::size_t cap = 8;
  while (cap < ms.size() * 2) cap *= 2;
  by_code_.assign(cap, 0);
  std::size_t mask = cap - 1;
  for (std::size_t pos = 0; pos < ms.size(); ++pos) {
    auto items = ms[pos].value.items();
    std::string_view code = items[0].as_string();
    for (std::size_t i = hash_code(code) & mask;; i = (i + 1) & mask) {
      std::uint32_t slot = by_code_[i];
      if (slot == 0) {
        by_code_[i] = static_cast<std::uint32_t>(pos + 1);
        break;
      }
      // Duplicate codes keep the earliest position, so first_with_code finds the first entry in
      // order.
      if (code_of(ms[slot - 1].value) == code) break;  // an earlier entry has the code
    }
  }
}

void Adapter::own_all() {
  if (!viewing_) return;
  // Copy on write: the viewed objects are copied once, and later changes touch only own_.
  own_ = Owned{*at_.entries, *at_.enum_ranges, *at_.unsupported, *at_.remaps};
  viewing_ = false;
  point_at_own();
}

Value& Adapter::own(Value Owned::*member) {
  own_all();
  return own_.*member;
}

void Adapter::put_entry(std::string_view dp_id, std::string_view code, std::string_view converter, Value config) {
  Value entry = Value::array(3);
  entry.push_back(Value(code));
  entry.push_back(Value(converter));
  entry.push_back(std::move(config));
  own(&Owned::entries).set(dp_id, std::move(entry));
  // Positions or codes may have changed, so the index is rebuilt on the next lookup.
  by_code_.clear();
}

bool Adapter::set_entry_code(std::string_view dp_id, std::string_view code) {
  if (entries().find(dp_id) == nullptr) return false;
  // The lookup is repeated on the owned copy, because the check above may have found the entry in
  // the viewed value.
  own(&Owned::entries).find(dp_id)->items()[0] = Value(code);
  by_code_.clear();
  return true;
}

bool Adapter::remove_entry(std::string_view dp_id) {
  std::size_t at = entries().index_of(dp_id);
  if (at == Value::npos) return false;
  // An object's own removal moves its last member into the gap; entry order
  // decides which DP a write uses, so the rest is rebuilt in order.
  Value& entries = own(&Owned::entries);
  auto ms = entries.members();
  // Removing position 1 of [a, b, c] rebuilds [a, c] rather than the [a, c] order a swap would
  // give only by chance.
  Value kept = Value::object(ms.size() - 1);
  for (std::size_t i = 0; i < ms.size(); ++i)
    if (i != at) kept.append(ms[i].key(), std::move(ms[i].value));
  entries = std::move(kept);
  by_code_.clear();
  return true;
}

}  // namespace kovi::adapter

namespace kovi::json {

// `out` is assigned only on success; on failure it stays as it was and `reason` takes the message.
bool Codec<adapter::Adapter>::read(const Value& v, adapter::Adapter& out, std::string& reason) {
  auto a = adapter::Adapter::read(v);
  if (!a.ok()) {
    reason = std::move(a).error().message;
    return false;
  }
  out = std::move(a).value();
  return true;
}

bool Codec<adapter::Adapter>::read(Value&& v, adapter::Adapter& out, std::string& reason) {
  auto a = adapter::Adapter::read(std::move(v));
  if (!a.ok()) {
    reason = std::move(a).error().message;
    return false;
  }
  out = std::move(a).value();
  return true;
}

}  // namespace kovi::json
