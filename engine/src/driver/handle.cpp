/*
 * Answers the operations on a driver state the host sends back. handle reads and checks the state,
 * the fingerprint, `now` and the input in that order, runs one Step on the state, and writes the
 * changed state with the step's outputs. handle_cached does the same for a state whose fixed parts
 * the cache holds: it writes text directly and returns false on any failure so that handle can
 * report it. carry moves delta counters from an old state into a new one.
 */
#include "driver/handle.h"

#include <cmath>
#include <string>
#include <utility>

#include "base/read_record.h"
#include "driver/driver.h"
#include "driver/step.h"
#include "json/writer.h"

namespace kovi::driver {

using json::Value;

namespace {

// A request member read as a record, failures named after the member.
template <typename T>
Result<T> member_record(std::string_view name, Value&& v) {
  auto r = read_record<T>(std::move(v));
  // The member name is prefixed, e.g. "input: " followed by the record's reason.
  if (!r) return request_error(std::string(name) + ": " + r.error().message);
  return r;
}

Result<Driver> checked_driver(Value&& v) {
  auto d = member_record<Driver>("driver", std::move(v));
  if (d && !consistent(d.value())) return request_error(kInvalidDriverState);
  return d;
}

// The plan a binding's counter belongs to, when it counts reports.
const plan::Plan* delta_plan(const assembly::Binding& b, const std::vector<plan::Plan>& plans) {
  const auto index = assembly::plan_of(b);
  // A binding with no plan, with a plan index out of range, or with a non-Delta plan gives null,
  // so carry leaves its counter alone.
  if (!index || *index >= plans.size() || plans[*index].slot_kind != plan::SlotKind::Delta) return nullptr;
  return &plans[*index];
}

Value driver_answer(Driver&& d) {
  Value out = Value::object(1);
  out.append("driver", json::to_value(std::move(d)));
  return out;
}

}  // namespace

Result<Value> handle(Value driver, const Value& now, Value input, const RulePack& pack) {
  auto d = checked_driver(std::move(driver));
  if (!d) return std::move(d).error();
  if (d->rules_fingerprint != pack.fingerprint) return rules_error(kRulesMismatch);
  if (!now.is_number() || !std::isfinite(now.as_double())) return request_error(kBadNow);
  auto in = member_record<Input>("input", std::move(input));
  if (!in) return std::move(in).error();

  // The step changes `d` in place, and `d` is moved into the answer only after run succeeds.
  Step step(d.value(), pack.document, now.as_double());
  if (Status s = step.run(in.value()); !s.ok()) return std::move(s).error();
  Value out = Value::object(2);
  out.append("driver", json::to_value(std::move(d).value()));
  out.append("outputs", json::to_value(std::move(step.outputs())));
  return out;
}

bool handle_cached(CachedState&& found, Value&& rest, const Value& now, Value input, const RulePack& pack,
                   json::SplicedText& out) {
  Driver d;
  // Machines carried unread: their held configurations, their states read.
  std::vector<machine::Machine> machines;
  Value* carried = rest.find("machines");
  const bool held = carried != nullptr && carried->is_raw_json();
  // Raw machines are read against the cached configuration, then replaced by an empty array so
  // that read_fields_after does not parse them again; the parsed ones are put back after the read.
  if (held) {
    if (!read_cached_machines(*found.configuration, carried->as_string(), 2, machines)) return false;
    *carried = Value::array();
  }
  std::string reason;
  if (!json::read_fields_after("covers", std::move(rest), d, reason)) return false;
  if (held) d.machines = std::move(machines);
  // `fixed` and `counters` are set before consistent(), so the checks see the cached plans and
  // covers.
  d.fixed = found.configuration->parts.get();
  d.counters = std::move(found.counters);
  // Failures give no reason here; handle() produces the message.
  if (!consistent(d) || d.rules_fingerprint != pack.fingerprint) return false;
  if (!now.is_number() || !std::isfinite(now.as_double())) return false;
  auto in = read_record<Input>(std::move(input));
  if (!in) return false;
  Step step(d, pack.document, now.as_double());
  if (!step.run(in.value()).ok()) return false;
  out.own().append("{\"driver\":");
  write_cached_state(d, *found.configuration, out);
  out.own().append(",\"outputs\":");
  json::write(json::to_value(std::move(step.outputs())), out.own());
  out.own().push_back('}');
  return true;
}

Result<Value> carry(Value driver, Value old) {
  auto n = checked_driver(std::move(driver));
  if (!n) return std::move(n).error();
  auto o = member_record<Driver>("old", std::move(old));
  if (!o) return std::move(o).error();
  Driver& fresh = n.value();
  const Driver& before = o.value();
  // The sequence count never goes back: 5 against an old 9 gives 9.
  fresh.seq = std::max(fresh.seq, before.seq);
  for (assembly::NamedBinding& b : fresh.assembly.bindings) {
    const assembly::Binding* ob = before.assembly.binding(b.name);
    if (ob == nullptr) continue;
    const plan::Plan* p = delta_plan(b.binding, fresh.config.plans);
    const plan::Plan* op = delta_plan(*ob, before.config.plans);
    // A counter is carried only when both plans count reports with the same "depends_on";
    // otherwise the fresh binding keeps its own total and timestamp.
    if (p == nullptr || op == nullptr || p->depends_on != op->depends_on) continue;
    b.binding.total = ob->total;
    b.binding.last_ts = ob->last_ts;
  }
  return driver_answer(std::move(fresh));
}

Result<Value> settings(Value driver) {
  auto d = checked_driver(std::move(driver));
  if (!d) return std::move(d).error();
  return settings_block(d.value());
}

}  // namespace kovi::driver
