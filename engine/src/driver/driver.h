// The driver state: the whole of a device's driver, which the host stores
// and hands back with every step. It is one flat object: the configuration
// members first (DriverConfig), then the assembly, the covers and their
// motion trackers, and the run-time state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/assembly.h"
#include "base/result.h"
#include "driver/cover/cover.h"
#include "driver/cover/motion.h"
#include "driver/driver_config.h"
#include "json/record.h"
#include "json/value.h"
#include "machine/machine.h"

namespace kovi::driver {

inline constexpr const char* kInvalidDriverState = "invalid driver state";

// The members of a driver state no operation looks into after creation
// (the device description and the merged override block): a request may
// carry them through unread (json::RawMembers), as plain values.
inline constexpr std::string_view kCarriedMembers[] = {"device", "block"};

// What creation fixed and a step only reads: the configuration, the
// assembly and the covers. A state found in the configuration cache shares
// them, read-only, with every step of the same configuration.
struct FixedParts {
  DriverConfig config;
  assembly::Assembly assembly;
  std::vector<cover::Cover> covers;
};

// A binding's counter, kept beside a shared assembly.
struct BindingCounter {
  double total = 0.0;
  json::Value last_ts;
};

struct Driver {
  // Read and written as the record below; empty when `fixed` is set.
  DriverConfig config;
  assembly::Assembly assembly;
  std::vector<cover::Cover> covers;
  std::vector<cover::Motion> motions;  // one per cover position property
  json::Value delta;                   // the passive-report counting settings; null for none
  std::vector<std::string> timers;     // pending timers, "c{owner}:{name}", in the order set
  json::Value codes;                   // DP code -> last decoded value
  json::Value dps;                     // DP id -> last raw value
  json::Value values;                  // property -> value as last reported to the host
  bool described = false;
  bool linked = false;
  bool synced = false;
  std::int64_t seq = 0;                // device reports processed
  std::vector<machine::Machine> machines;
  std::string rules_fingerprint;
  json::Shell shell{};  // the state object the driver was read from, for writing it back

  // Set for a state whose configuration the cache holds (which keeps it
  // alive for the step): the step reads the configuration, assembly and
  // covers there, counts in `counters` (one per binding, in the assembly's
  // order), and copies the covers into `covers` before it changes a
  // cover's settings.
  const FixedParts* fixed = nullptr;
  std::vector<BindingCounter> counters;
  bool covers_copied = false;

  // What the step reads and changes, wherever the state keeps it.
  const DriverConfig& configuration() const noexcept { return fixed ? fixed->config : config; }
  const assembly::Assembly& assembled() const noexcept { return fixed ? fixed->assembly : assembly; }
  const std::vector<cover::Cover>& cover_list() const noexcept {
    return fixed && !covers_copied ? fixed->covers : covers;
  }
  std::vector<cover::Cover>& covers_to_change();
  double& total(std::size_t binding) noexcept {
    return fixed ? counters[binding].total : assembly.bindings[binding].binding.total;
  }
  json::Value& last_ts(std::size_t binding) noexcept {
    return fixed ? counters[binding].last_ts : assembly.bindings[binding].binding.last_ts;
  }
  // The running total of the binding of that property (0 for none).
  double total_of(std::string_view property) noexcept;
};

constexpr auto record_fields(json::Tag<Driver>) {
  using json::field;
  return json::record<Driver>(
      "struct Driver", json::kObjectForm, json::flatten(&Driver::config), field("assembly", &Driver::assembly),
      field("covers", &Driver::covers), field("motions", &Driver::motions),
      field("delta", &Driver::delta, json::kOptional), field("timers", &Driver::timers),
      field("codes", &Driver::codes), field("dps", &Driver::dps), field("values", &Driver::values),
      field("described", &Driver::described), field("linked", &Driver::linked), field("synced", &Driver::synced),
      field("seq", &Driver::seq), field("machines", &Driver::machines),
      field("rules_fingerprint", &Driver::rules_fingerprint), json::shell(&Driver::shell));
}

// Whether a driver state that read correctly can be used: "codes", "dps"
// and "values" are objects; the descriptor is an object with an object
// "props"; "own_blocks" has two elements; "delta" is null or an object;
// every binding's plan or machine exists (motion bindings are not
// checked); every switch names a cover, or the "delta" object (index -1)
// when there is one; every cover's plan exists and its "settings" is an
// object.
bool consistent(const Driver& driver) noexcept;

// Reads a driver state and holds it to the consistency rules: a record
// reason, or "invalid driver state" (both Request errors). The second form
// takes the members over from `v`.
Result<Driver> read_driver(const json::Value& v);
Result<Driver> read_driver(json::Value&& v);

}  // namespace kovi::driver
