/*
 * Carries out one driver step: each Input goes to a handler that updates the driver's shared state
 * (link flags, property values, pending timers, machines, cover motions) and appends outputs in
 * the order they happen. Machines and motions share one owner numbering, machines first, which
 * names their timers and decides which bindings an owner's emits may touch. Their results pass
 * through apply_effects: DP write, owned properties, timers, then the device message.
 */
#include "driver/step.h"

#include <algorithm>
#include <string>
#include <utility>

#include "adapter/adapter_write.h"
#include "driver/cover/cover_settings.h"
#include "driver/cover/cover_step.h"
#include "expr/conversions.h"
#include "expr/rule_error.h"

namespace kovi::driver {

using json::Value;

namespace {

// Numbers and booleans compare as numbers (true is 1, 1 equals 1.0);
// everything else as JSON values.
bool same_property_value(const Value& a, const Value& b) {
  // Example: true against 1 compares 1 == 1, and 1 against 1.0 as equal numbers; a string "1"
  // against 1 goes to json::same.
  const bool numeric_a = a.is_number() || a.is_bool();
  const bool numeric_b = b.is_number() || b.is_bool();
  if (!numeric_a || !numeric_b) return json::same(a, b);
  if (a.is_integer() && b.is_integer()) return json::same(a, b);
  return expr::to_number(a) == expr::to_number(b);
}

std::string timer_name(std::uint64_t owner, std::string_view name) {
  // Owner 3 and name "settle" give "c3:settle"; parse_timer reverses this.
  const std::string number = std::to_string(owner);
  std::string full;
  full.reserve(number.size() + name.size() + 2);
  full.push_back('c');
  full.append(number).push_back(':');
  full.append(name);
  return full;
}

// The owner index of a full timer name "c{owner}:{name}" (a leading "+"
// accepted), and the name; none when it does not parse.
std::optional<std::pair<std::uint64_t, std::string_view>> parse_timer(std::string_view full) {
  const std::size_t colon = full.find(':');
  // colon < 2 rejects "c:" with no digits; the first colon splits, so the name may contain colons.
  // Example: "c12:settle" gives owner 12 and "settle".
  if (colon == std::string_view::npos || colon < 2 || full[0] != 'c') return std::nullopt;
  std::string_view digits = full.substr(1, colon - 1);
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t k = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // An owner past every index is as good as any other such number.
    k = k > (UINT64_MAX - 9) / 10 ? UINT64_MAX : k * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return std::make_pair(k, full.substr(colon + 1));
}

}  // namespace

// Each cover prop becomes an emit; the settle instruction becomes a "settle" request with a delay
// or a cancel, only when timers are wanted.
machine::MachineOutputs Step::cover_effects(cover::CoverStepResult&& r, bool with_timer) {
  machine::MachineOutputs e;
  for (json::Member& m : r.props.members()) e.emits.push_back({std::string(m.key()), std::move(m.value)});
  if (!with_timer) return e;
  if (r.settle == cover::SettleInstruction::Set) e.timers.push_back({"settle", r.delay});
  if (r.settle == cover::SettleInstruction::Cancel) e.timers.push_back({"settle", std::nullopt});
  return e;
}

Status Step::run(const Input& input, int depth) {
  // Describe seeds re-enter run at depth + 1, so this bounds nested describes.
  if (depth >= kInputNestingLimit) return request_error(kInputNesting);
  return std::visit(
      [&](const auto& in) -> Status {
        using T = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<T, in::Connected>) {
          connected();
          return done();
        } else if constexpr (std::is_same_v<T, in::Disconnected>) {
          disconnected();
          return done();
        } else if constexpr (std::is_same_v<T, in::Message>) {
          return message(in);
        } else if constexpr (std::is_same_v<T, in::Command>) {
          return command(in);
        } else if constexpr (std::is_same_v<T, in::Timer>) {
          return timer(in);
        } else {
          return describe(in, depth);
        }
      },
      input);
}

void Step::set_property(std::string_view name, Value value) {
  Value& values = d_.values;
  Value* old = values.find(name);
  // A null means the property is gone; Absent is output only if it was known, so repeats are
  // silent.
  if (value.is_null()) {
    if (old == nullptr) return;
    values.erase(name);
    out_.push_back(out::Absent{std::string(name)});
    return;
  }
  if (old != nullptr) {
    if (same_property_value(*old, value)) return;
    *old = value;
  } else {
    values.append(name, value);
  }
  out_.push_back(out::PropValue{std::string(name), std::move(value)});
}

void Step::describe_once() {
  // The flag is kept in the driver, so the descriptor and these initial outputs go out once across
  // connects and describes.
  if (d_.described) return;
  d_.described = true;
  const Value& descriptor = d_.assembled().descriptor;
  out_.push_back(out::Descriptor{descriptor});
  const Value& props = descriptor.get("props");
  for (const cover::Motion& m : d_.motions)
    if (m.mode != cover::StateSource::Inferred && props.find(m.prop) != nullptr) out_.push_back(out::Absent{m.prop});
  for (const NamedSwitch& s : d_.configuration().switches) {
    const std::int64_t i = s.entry.index;
    // A negative entry index reads the switch from the delta settings, otherwise from the cover at
    // that index.
    Value v = i < 0 ? d_.delta.get(s.entry.key) : cover::setting_value(d_.cover_list()[static_cast<std::size_t>(i)], s.entry.key);
    set_property(s.name, std::move(v));
  }
}

void Step::connected() {
  d_.linked = true;
  describe_once();
}

void Step::disconnected() {
  d_.linked = false;
  // Switch properties keep their values and get no output; every other known property is reported
  // Absent.
  d_.synced = false;
  d_.codes = Value::object();
  d_.dps = Value::object();
  Value old = std::move(d_.values);
  d_.values = Value::object(old.size());
  for (json::Member& m : old.members()) {
    const std::string_view name = m.key();
    const bool is_switch = std::any_of(d_.configuration().switches.begin(), d_.configuration().switches.end(),
                                       [&](const NamedSwitch& s) { return s.name == name; });
    if (is_switch)
      d_.values.append(name, std::move(m.value));
    else if (name != "available")
      out_.push_back(out::Absent{std::string(name)});
  }
  // Pushed directly, not through set_property, so false is reported even when already false.
  d_.values.append("available", Value(false));
  out_.push_back(out::PropValue{"available", Value(false)});
  for (machine::Machine& m : d_.machines) machine::reset_machine(m);
  for (cover::Motion& m : d_.motions) {
    m.target.reset();
    m.last.reset();
    m.state.reset();
    m.by_word = false;
  }
  // Sorting gives the CancelTimer outputs a fixed order whatever the order of setting.
  std::sort(d_.timers.begin(), d_.timers.end());
  for (std::string& t : d_.timers) out_.push_back(out::CancelTimer{std::move(t)});
  d_.timers.clear();
}

Status Step::timer(const in::Timer& t) {
  auto pending = std::find(d_.timers.begin(), d_.timers.end(), t.name);
  // A timer no longer pending, as after a cancel or a disconnect, is ignored; it is erased first
  // so the handler can set it again.
  if (pending == d_.timers.end()) return done();
  d_.timers.erase(pending);
  const auto parsed = parse_timer(t.name);
  if (!parsed) return done();
  const auto [k, name] = *parsed;
  if (k < d_.machines.size()) {
    Value event = Value::object(3);
    event.append("now", Value(now_));
    event.append("name", Value(name));
    event.append("codes", d_.codes);
    auto ran = machine::run_machine(d_.machines[k], machine::MachineProgram::Timer, event);
    if (!ran) return expr::engine_error(std::move(ran).error(), ErrorKind::Invalid);
    return apply_effects(k, ran.value());
  }
  // Past the machines, j indexes motions; only their "settle" timer acts, and its result brings no
  // timer requests.
  const std::uint64_t j = k - d_.machines.size();
  if (j < d_.motions.size() && name == "settle")
    return apply_effects(k, cover_effects(cover::cover_step(d_.motions[j], d_.codes, {}, false, true), false));
  return done();
}

Status Step::describe(const in::Describe& d, int depth) {
  describe_once();
  for (const Input& seed : d.seed)
    if (Status s = run(seed, depth + 1); !s.ok()) return s;
  // If the seeds did not sync the device, "available" is set false.
  if (!d_.synced) set_property("available", Value(false));
  return done();
}

Status Step::apply_effects(std::uint64_t owner, const machine::MachineOutputs& effects) {
  Value written;
  if (!effects.sends.empty()) {
    // The write comes before any emit or timer, so a down link or failed write leaves nothing else
    // changed.
    if (!d_.linked) return unsupported_error(kLinkDown);
    auto w = adapter::adapter_write(d_.configuration().adapter, effects.sends);
    if (!w) return std::move(w).error();
    written = std::move(w).value();
  }
  const bool motion_owner = owner >= d_.machines.size();
  for (const machine::Emitted& e : effects.emits) {
    const assembly::Binding* b = d_.assembled().binding(e.name);
    if (b == nullptr) continue;
    const auto* m = std::get_if<assembly::MachineSource>(&b->source);
    // An emit reaches only a binding of this owner: the machine of the same index, or for a motion
    // owner any motion-sourced binding; others are dropped.
    const bool owned = (m != nullptr && m->index == owner) ||
                       (motion_owner && std::holds_alternative<assembly::MotionSource>(b->source));
    if (owned) set_property(e.name, e.value);
  }
  for (const machine::TimerRequest& t : effects.timers) {
    std::string full = timer_name(owner, t.name);
    auto pending = std::find(d_.timers.begin(), d_.timers.end(), full);
    // A set always outputs SetTimer, restarting a pending timer; a cancel outputs only when the
    // timer is pending.
    if (t.delay) {
      if (pending == d_.timers.end()) d_.timers.push_back(full);
      out_.push_back(out::SetTimer{std::move(full), *t.delay});
    } else if (pending != d_.timers.end()) {
      d_.timers.erase(pending);
      out_.push_back(out::CancelTimer{std::move(full)});
    }
  }
  if (!effects.sends.empty()) {
    Value json = Value::object(1);
    json.append("dps", std::move(written));
    out_.push_back(out::SendMessage{"set", std::move(json)});
  }
  return done();
}

}  // namespace kovi::driver
