// A host command: the property value check, then a host-side setting, a
// machine's write program or the DP writes of the property's binding.
// Refusals are "reject" outputs, never failures.
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter_write.h"
#include "assembly/binding_ops.h"
#include "driver/check_value.h"
#include "driver/step.h"
#include "expr/rule_error.h"

namespace kovi::driver {

using json::Value;

namespace {

// code_of keeps only one distinction for the host. An Unsupported engine error stays Unsupported,
// and every other kind becomes InvalidValue, so a "no write path" from a machine or binding write
// reads as unsupported rather than as a bad value.
RejectCode code_of(const EngineError& e) {
  return e.kind == ErrorKind::Unsupported ? RejectCode::Unsupported : RejectCode::InvalidValue;
}

}  // namespace

// Only records the output. Every caller returns done() right after, so a refusal never fails the
// step.
void Step::reject(std::string_view prop, RejectCode code, std::string reason) {
  out_.push_back(out::Reject{std::string(prop), code, std::move(reason)});
}

// The value check runs before anything else, so every later branch works on the value the check
// accepted, not the raw command value. Switches are matched before bindings, so a property named
// by a switch never reaches the device, and the link state only matters for device writes.
Status Step::command(const in::Command& c) {
  CheckResult checked = check_value(d_.assembled().descriptor, d_.values, c.prop, c.value);
  if (!checked.accepted) {
    reject(c.prop, checked.code, std::move(checked.reason));
    return done();
  }
  Value v = std::move(*checked.accepted);

  // The first switch with the command's property name wins. An entry index below zero writes into
  // the driver's "delta" block, and index i writes into the settings of cover i in
  // covers_to_change(); for example, -1 goes to delta and 2 goes to covers_to_change()[2].
  for (const NamedSwitch& s : d_.configuration().switches) {
    if (s.name != c.prop) continue;
    const std::int64_t i = s.entry.index;
    Value& block = i < 0 ? d_.delta : d_.covers_to_change()[static_cast<std::size_t>(i)].settings;
    block.set(s.entry.key, v);
    set_property(c.prop, std::move(v));
    out_.push_back(out::SettingsChanged{settings_block(d_)});
    return done();
  }

  // A missing binding and a read-only binding are both Unsupported "no write path". This is
  // checked before the link, so an unwritable property is refused the same way whether or not the
  // device is online.
  const assembly::Binding* b = d_.assembled().binding(c.prop);
  if (b == nullptr || !b->writable) {
    reject(c.prop, RejectCode::Unsupported, "no write path");
    return done();
  }
  if (!d_.linked) {
    reject(c.prop, RejectCode::Unavailable, kLinkDown);
    return done();
  }
  if (const auto* m = std::get_if<assembly::MachineSource>(&b->source)) return write_machine(c, m->index, v);
  write_dps(c, *b, v);
  return done();
}

// A copy of the machine is taken before the run, so a failing program or failing effects put it
// back as it was. The failure becomes a reject, and the step still returns done().
Status Step::write_machine(const in::Command& c, std::uint64_t index, const Value& value) {
  machine::Machine& machine = d_.machines[index];
  machine::Machine before = machine;
  // The write program sees the command's property, the accepted value, a copy of the code store
  // and the step's time.
  Value event = Value::object(4);
  event.append("prop", Value(c.prop));
  event.append("value", value);
  event.append("codes", d_.codes);
  event.append("now", Value(now_));
  auto ran = machine::run_machine(machine, machine::MachineProgram::Write, event);
  // A program error is turned into an Invalid engine error, which code_of reports as InvalidValue,
  // while a failure from apply_effects keeps its own kind.
  Status applied = ran ? apply_effects(index, ran.value())
                       : Status(expr::engine_error(std::move(ran).error(), ErrorKind::Invalid));
  if (!applied.ok()) {
    machine = std::move(before);
    reject(c.prop, code_of(applied.error()), applied.error().envelope_message());
  }
  return done();
}

// binding_write turns the value into requests using the property's descriptor record and its delta
// total, and adapter_write puts them into the device's DP form. Either failure is a reject; on
// success exactly one "set" message {"dps": ...} is emitted.
void Step::write_dps(const in::Command& c, const assembly::Binding& binding, const Value& value) {
  const Value& record = d_.assembled().descriptor.get("props").get(c.prop);
  auto requests =
      assembly::binding_write(binding, d_.total_of(c.prop), d_.configuration().plans, value, d_.codes, rules_, record);
  if (!requests) {
    reject(c.prop, code_of(requests.error()), requests.error().envelope_message());
    return;
  }
  auto written = adapter::adapter_write(d_.configuration().adapter, requests.value());
  if (!written) {
    reject(c.prop, code_of(written.error()), written.error().envelope_message());
    return;
  }
  Value json = Value::object(1);
  json.append("dps", std::move(written).value());
  out_.push_back(out::SendMessage{"set", std::move(json)});
}

}  // namespace kovi::driver
