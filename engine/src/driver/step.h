// The driver step: one input applied to a driver state, giving the next
// state and the ordered outputs the host acts on. Device reports become
// property values and events, host commands become messages for the device
// or changes of host-side settings, and timers drive the machines and the
// covers' motion trackers.
//
// The step changes the state it is given in place. A failed step leaves it
// partly changed: the caller drops it, and the host keeps the state it
// sent. A refused command is no failure: it is a "reject" output, and the
// state is otherwise unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "driver/cover/cover_step.h"
#include "driver/driver.h"
#include "driver/input.h"
#include "driver/output.h"
#include "json/value.h"
#include "machine/machine_statements.h"

namespace kovi::driver {

inline constexpr int kInputNestingLimit = 64;
inline constexpr const char* kInputNesting = "input nesting limit exceeded";
inline constexpr const char* kLinkDown = "device link is down";
// A device report to a state whose "seq" cannot grow any more.
inline constexpr const char* kSeqAtMaximum = "driver: seq 9223372036854775807 cannot count another device report";

class Step {
 public:
  // A step of `driver` at the host's time `now`; `rules` is the rule pack
  // document. All three must outlive the step.
  Step(Driver& driver, const json::Value& rules, double now) : d_(driver), rules_(rules), now_(now) {}

  // Applies `input` at nesting depth `depth` (0 for the host's input, one
  // more for each level of "describe" seeds); a depth of 64 or more fails.
  Status run(const Input& input, int depth = 0);

  // The outputs so far, in the order they happened.
  std::vector<Output>& outputs() noexcept { return out_; }

 private:
  // The property store: a changed value gives "value", a value that goes
  // away "absent"; an unchanged one nothing.
  void set_property(std::string_view name, json::Value value);
  // The descriptor and the switches' values, the first time only.
  void describe_once();

  void connected();
  void disconnected();
  Status message(const in::Message& m);
  Status command(const in::Command& c);
  Status timer(const in::Timer& t);
  Status describe(const in::Describe& d, int depth);

  // A report's bindings (the last stage of a message).
  Status update_bindings(ReportChannel channel, const json::Value& read, std::span<const std::string> changed,
                         const json::Value& ts, bool was_synced);
  // A command to a property bound to a machine or to DPs.
  Status write_machine(const in::Command& c, std::uint64_t index, const json::Value& value);
  void write_dps(const in::Command& c, const assembly::Binding& binding, const json::Value& value);
  void reject(std::string_view prop, RejectCode code, std::string reason);

  // Applies what owner `owner` (machine i is i, motion tracker j is the
  // number of machines + j) produced: its DP writes (only while the link
  // is up), its properties (only those it owns), its timers ("c{owner}:{name}").
  Status apply_effects(std::uint64_t owner, const machine::MachineOutputs& effects);
  // A cover step's outcome as effects: its property and, unless the step
  // ran for the settle timer, the "settle" timer.
  static machine::MachineOutputs cover_effects(cover::CoverStepResult&& r, bool with_timer);

  Driver& d_;
  const json::Value& rules_;
  double now_;
  std::vector<Output> out_;
};

// The settings block of a driver: the cover settings and "delta" members
// that differ from the product's defaults or that the device's own block
// sets, for the host to store as the device's override content.
json::Value settings_block(const Driver& driver);

}  // namespace kovi::driver
