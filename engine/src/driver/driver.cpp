/*
 * Checks that a driver state which read as a record can be used, and gives the step access to
 * covers and binding totals wherever the state keeps them. read_driver reads the record, then
 * consistent() checks the member types and that every plan, machine or cover index held by a
 * binding, switch or cover points inside its list. Only a state that reads but fails these checks
 * gets "invalid driver state"; read failures pass through as they are. covers_to_change copies the
 * shared covers once, and cover_list then reads that copy.
 */
#include "driver/driver.h"

#include <utility>
#include <variant>

#include "base/read_record.h"

namespace kovi::driver {

namespace {

// Only layout, DP and machine sources are checked; any other source passes. An index equal to the
// size fails, e.g. plan 3 when there are three plans.
bool bindings_consistent(const Driver& d) noexcept {
  for (const assembly::NamedBinding& b : d.assembled().bindings) {
    const assembly::Source& s = b.binding.source;
    if (const auto* layout = std::get_if<assembly::LayoutSource>(&s)) {
      if (layout->plan >= d.configuration().plans.size()) return false;
    } else if (const auto* dp = std::get_if<assembly::DpSource>(&s)) {
      if (dp->plan >= d.configuration().plans.size()) return false;
    } else if (const auto* machine = std::get_if<assembly::MachineSource>(&s)) {
      if (machine->index >= d.machines.size()) return false;
    }
  }
  return true;
}

bool switches_consistent(const Driver& d) noexcept {
  for (const NamedSwitch& s : d.configuration().switches) {
    const std::int64_t i = s.entry.index;
    // Index -1 names the "delta" object, so it needs "delta" to be an object; any other index must
    // fall inside cover_list, e.g. index 2 with two covers fails.
    if (i == -1) {
      if (!d.delta.is_object()) return false;
    } else if (i < 0 || static_cast<std::uint64_t>(i) >= d.cover_list().size()) {
      return false;
    }
  }
  return true;
}

bool covers_consistent(const Driver& d) noexcept {
  for (const cover::Cover& c : d.cover_list())
    if (c.plan >= d.configuration().plans.size() || !c.settings.is_object()) return false;
  return true;
}

template <typename Src>
Result<Driver> read_checked(Src&& v) {
  Result<Driver> d = read_record<Driver>(std::forward<Src>(v));
  if (d.ok() && !consistent(d.value())) return request_error(kInvalidDriverState);
  return d;
}

}  // namespace

bool consistent(const Driver& d) noexcept {
  const json::Value& descriptor = d.assembled().descriptor;
  return d.codes.is_object() && d.dps.is_object() && d.values.is_object() && descriptor.is_object() &&
         descriptor.get("props").is_object() && d.configuration().own_blocks.size() == 2 &&
         (d.delta.is_null() || d.delta.is_object()) && bindings_consistent(d) && switches_consistent(d) &&
         covers_consistent(d);
}

// The copy happens only once per state. After it, covers_copied makes cover_list return this copy,
// so later reads see the changes. Without `fixed`, the state's own list is returned.
std::vector<cover::Cover>& Driver::covers_to_change() {
  if (fixed && !covers_copied) {
    covers = fixed->covers;
    covers_copied = true;
  }
  return covers;
}

// This is a linear search where the first binding with that name wins; total(i) reads `counters`
// when the state is fixed.
double Driver::total_of(std::string_view property) noexcept {
  const std::vector<assembly::NamedBinding>& bindings = assembled().bindings;
  for (std::size_t i = 0; i < bindings.size(); ++i)
    if (bindings[i].name == property) return total(i);
  return 0.0;
}

Result<Driver> read_driver(const json::Value& v) { return read_checked(v); }

Result<Driver> read_driver(json::Value&& v) { return read_checked(std::move(v)); }

}  // namespace kovi::driver
