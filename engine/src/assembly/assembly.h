// The Assembly record: what planning's entities become for the host and
// the driver. The descriptor is the document the host builds its entities
// from; each property has a binding that says where its value comes from
// and whether it can be written; the plans whose entities are not exposed
// are listed, and the covers driver creation builds are noted.
//
// All of it lives in the driver state. The descriptor is a plain value:
// creation changes it in place, and a driver step takes it over from the
// request and hands it back to the response, never copying it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/role.h"
#include "json/record.h"
#include "json/value.h"

namespace kovi::assembly {

// The property is row `row` (its position in the entity's "layout", skipped
// rows counted) of the entity of plan `plan`.
struct LayoutSource {
  std::uint64_t plan = 0;
  std::uint64_t row = 0;
};
// The property mirrors one DP. A trigger writes the fixed `send` value
// whatever the host sends, and has no readable value.
struct DpSource {
  std::uint64_t plan = 0;
  data::Role role;
  bool trigger = false;
  json::Value send;
};
// The property is owned by machine `index` of the driver.
struct MachineSource {
  std::uint64_t index = 0;
};
// The property is owned by a cover's motion tracker.
struct MotionSource {};

using Source = std::variant<LayoutSource, DpSource, MachineSource, MotionSource>;

constexpr auto record_fields(json::Tag<LayoutSource>) {
  return json::record<LayoutSource>("struct Layout", json::kObjectForm, json::field("plan", &LayoutSource::plan),
                                    json::field("row", &LayoutSource::row));
}
constexpr auto record_fields(json::Tag<DpSource>) {
  return json::record<DpSource>("struct Dp", json::kObjectForm, json::field("plan", &DpSource::plan),
                                json::field("role", &DpSource::role), json::field("trigger", &DpSource::trigger),
                                json::field("send", &DpSource::send));
}
constexpr auto record_fields(json::Tag<MachineSource>) {
  return json::record<MachineSource>("struct Machine", json::kObjectForm,
                                     json::field("index", &MachineSource::index));
}
constexpr auto record_fields(json::Tag<MotionSource>) {
  return json::record<MotionSource>("struct Motion", json::kObjectForm);
}
constexpr auto record_fields(json::Tag<Source>) {
  return json::tagged<Source>("internally tagged enum Source", "kind", "layout", "dp", "machine", "motion");
}

// A delta counter's total: a float, written as null when it is not finite
// (JSON has no number for it).
struct TotalCodec {
  static bool read(const json::Value& v, double& out, std::string& reason) {
    return json::Codec<double>::read(v, out, reason);
  }
  static json::Value write(double d);
};

struct Binding {
  Source source;
  bool writable = false;
  double total = 0.0;     // running total of a delta-counting plan
  json::Value last_ts;    // timestamp of the last counted report
  json::Shell shell{};      // the object the binding was read from, for writing it back
};

constexpr auto record_fields(json::Tag<Binding>) {
  return json::record<Binding>("struct Binding", json::kObjectForm, json::field("source", &Binding::source),
                               json::field("writable", &Binding::writable),
                               json::field<TotalCodec>("total", &Binding::total),
                               json::field("last_ts", &Binding::last_ts), json::shell(&Binding::shell));
}

struct NamedBinding {
  std::string name;
  Binding binding;
};

// A cover to build: the plan, the property-name prefix ("" outside a
// group), the group (none outside one) and whether the plan is hazardous.
// Written as the array [plan, prefix, group, hazardous].
struct CoverEntry {
  std::uint64_t plan = 0;
  std::string prefix;
  std::optional<std::string> group;
  bool hazardous = false;
};

constexpr auto record_fields(json::Tag<CoverEntry>) {
  return json::record<CoverEntry>("a tuple of size 4", json::kTupleForm, json::field("plan", &CoverEntry::plan),
                                  json::field("prefix", &CoverEntry::prefix), json::field("group", &CoverEntry::group),
                                  json::field("hazardous", &CoverEntry::hazardous));
}

struct Assembly {
  json::Value descriptor;              // an object
  std::vector<NamedBinding> bindings;  // property name -> binding, in creation order
  std::vector<std::string> unsupported;  // "{platform}:{key}" of each plan not exposed
  std::vector<CoverEntry> covers;
  json::Shell shell{};  // the object the assembly was read from, for writing it back

  // The binding of a property, or nullptr.
  const Binding* binding(std::string_view name) const noexcept;
  Binding* binding(std::string_view name) noexcept;
  // Sets the binding of a property: an existing one is replaced in its
  // position, a new one is appended.
  void put(std::string_view name, Binding b);
};

// The plan a binding's value comes from: its `layout` or `dp` source's
// plan index; none for `machine` and `motion` bindings.
std::optional<std::uint64_t> plan_of(const Binding& b) noexcept;

constexpr auto record_fields(json::Tag<Assembly>) {
  using json::field;
  return json::record<Assembly>(
      "struct Assembly", json::kObjectForm, field("descriptor", &Assembly::descriptor),
      field<json::MapCodec<&NamedBinding::name, &NamedBinding::binding>>("bindings", &Assembly::bindings),
      field("unsupported", &Assembly::unsupported), field("covers", &Assembly::covers),
      json::shell(&Assembly::shell));
}

}  // namespace kovi::assembly
