// A device report: raw DP values decoded into the code store, then the
// machines, the motion trackers and the bindings whose entities it
// concerns.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adapter/adapter_read.h"
#include "assembly/binding_ops.h"
#include "assembly/plan_state_cache.h"
#include "driver/cover/cover_step.h"
#include "driver/step.h"
#include "entity/entity_state.h"
#include "entity/update_slot.h"
#include "expr/conversions.h"
#include "expr/rule_error.h"

namespace kovi::driver {

using json::Value;

namespace {

// The report's timestamp: its "t" when that is a boolean or an integer a
// signed 64-bit integer holds, otherwise the report's sequence number.
Value report_timestamp(const Value& t, std::int64_t seq) {
  if (t.is_bool() || t.is_int()) return t;
  if (t.is_uint() && t.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return t;
  return Value(seq);
}

}  // namespace

Status Step::message(const in::Message& m) {
  describe_once();
  Value report = m.json.is_object() ? m.json : Value::object();
  Value t;
  if (Value* stamp = report.find("t")) {
    t = std::move(*stamp);
    report.erase("t");
  }
  if (report.empty()) return done();
  // "seq" only grows: a state whose count has reached the largest signed
  // 64-bit integer cannot count this report, and wrapping would send it
  // back to the smallest. The step fails and the host keeps its state.
  if (d_.seq == std::numeric_limits<std::int64_t>::max()) return request_error(kSeqAtMaximum);

  json::deep_merge(d_.dps, report);
  const Value read = adapter::adapter_read(d_.configuration().adapter, report, rules_);
  const bool was_synced = d_.synced;
  std::vector<std::string> changed;
  changed.reserve(read.size());
  for (const json::Member& r : read.members()) {
    if (m.channel != ReportChannel::Active && was_synced) {
      const Value* known = d_.codes.find(r.key());
      if (known != nullptr && json::same(*known, r.value)) continue;
    }
    changed.emplace_back(r.key());
  }
  d_.seq += 1;
  const Value ts = report_timestamp(t, d_.seq);
  json::deep_merge(d_.codes, read);
  if (!was_synced) {
    d_.linked = true;
    d_.synced = true;
    set_property("available", Value(true));
  }
  bool active = m.channel == ReportChannel::Active;
  if (was_synced && m.channel == ReportChannel::Passive) active = !changed.empty();

  for (std::size_t i = 0; i < d_.machines.size(); ++i) {
    Value list = Value::array(changed.size());
    for (const std::string& c : changed) list.push_back(Value(c));
    // The code store goes into the event and comes back: the program only
    // reads it.
    Value event = Value::object(4);
    event.append("now", Value(now_));
    event.append("codes", std::move(d_.codes));
    event.append("changed", std::move(list));
    event.append("active", Value(active));
    auto ran = machine::run_machine(d_.machines[i], machine::MachineProgram::Update, event);
    d_.codes = std::move(*event.find("codes"));
    if (!ran) return expr::engine_error(std::move(ran).error(), ErrorKind::Invalid);
    if (Status s = apply_effects(i, ran.value()); !s.ok()) return s;
  }
  std::vector<std::string_view> changed_views(changed.begin(), changed.end());
  for (std::size_t j = 0; j < d_.motions.size(); ++j) {
    cover::CoverStepResult r = cover::cover_step(d_.motions[j], d_.codes, changed_views, active, false);
    if (Status s = apply_effects(d_.machines.size() + j, cover_effects(std::move(r), true)); !s.ok()) return s;
  }
  return update_bindings(m.channel, read, changed, ts, was_synced);
}

Status Step::update_bindings(ReportChannel channel, const Value& read, std::span<const std::string> changed,
                             const Value& ts, bool was_synced) {
  bool accept = channel == ReportChannel::Active;
  if (channel == ReportChannel::Passive) accept = expr::truthy(d_.delta.get("accept_passive"));
  const Value& props = d_.assembled().descriptor.get("props");
  const std::vector<plan::Plan>& plans = d_.configuration().plans;
  assembly::PlanStateCache cache;
  const std::vector<assembly::NamedBinding>& bindings = d_.assembled().bindings;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const assembly::NamedBinding& nb = bindings[i];
    const assembly::Binding& b = nb.binding;
    const auto index = assembly::plan_of(b);
    if (!index) continue;  // machine and motion properties change only through effects
    const plan::Plan& plan = plans[*index];
    if (plan.slot_kind == plan::SlotKind::Event) {
      if (channel != ReportChannel::Active) continue;
      auto fired = entity::event_of(plan, d_.codes, changed, rules_);
      if (!fired) return expr::engine_error(std::move(fired).error(), ErrorKind::Invalid);
      if (!fired.value() || !fired.value()->is_array() || fired.value()->empty()) continue;
      const Value& kind = (*fired.value())[0];
      for (const Value& option : props.get(nb.name).get("options").items()) {
        if (!json::same(option, kind)) continue;
        out_.push_back(out::Event{nb.name, std::string(kind.as_string())});
        break;
      }
      continue;
    }
    // Readiness looks the row up in the pack, so the cheap tests come
    // first; neither changes anything.
    bool evaluate = !was_synced;
    if (plan.slot_kind == plan::SlotKind::Delta) {
      if (!assembly::binding_ready(b, plans, rules_)) continue;
      // The first report after the link came up re-evaluates without
      // counting: the counter goes on from the reports counted before.
      if (was_synced && !plan.depends_on.empty()) {
        const std::string& first = plan.depends_on.front();
        entity::SlotRecord record{d_.total(i), d_.last_ts(i)};
        auto fired = entity::count_delta(record, d_.codes.get(first), ts, accept && read.find(first) != nullptr);
        if (!fired) return std::move(fired).error();
        d_.total(i) = record.total;
        d_.last_ts(i) = std::move(record.last_ts);
        evaluate = fired.value();
      }
    } else if (!evaluate) {
      evaluate = entity::plan_changed(plan, changed);
    }
    if (!evaluate || !assembly::binding_ready(b, plans, rules_)) continue;
    auto v = assembly::binding_value(b, d_.total(i), plans, d_.codes, rules_, props.get(nb.name), cache);
    if (!v) return invalid_error(std::move(v).error());
    set_property(nb.name, std::move(v).value());
  }
  return done();
}

}  // namespace kovi::driver
