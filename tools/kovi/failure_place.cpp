/*
 * Finds, after the engine has failed, where in the pack it failed, by running the failed step
 * again with tracing: planning with a trace, assembly with a place string, or each layout-sourced
 * property against a report. Creation runs options, device preparation, planning and assembly in
 * that order, since each needs the one before. Every function returns "" when a step it needs
 * cannot be run again or succeeds, so a caller adds the text only when it is non-empty.
 */
#include "failure_place.h"

#include <utility>

#include "adapter/adapter_read.h"
#include "assembly/assemble.h"
#include "assembly/binding_ops.h"
#include "assembly/plan_state_cache.h"
#include "base/read_record.h"
#include "driver/driver.h"
#include "driver/overrides/prepare_device.h"
#include "plan/plan_device.h"
#include "plan/plan_trace.h"

namespace kovi_cli {

using kovi::json::Value;

// The first Failed try in trace order wins, e.g. "while planning light, descriptor 0,
// entities.light.<path> (<element>)".
std::string planning_failure_place(const kovi::plan::PlanTrace& trace) {
  for (const kovi::plan::DescriptorTrace& d : trace)
    for (const kovi::plan::VariantTry& t : d.tries)
      if (t.outcome == kovi::plan::VariantOutcome::Failed)
        return "while planning " + d.platform + ", descriptor " + std::to_string(d.index) + ", entities." +
               d.platform + "." + t.path + (t.element.empty() ? "" : " (" + t.element + ")");
  return "";
}

std::string creation_failure_place(const Value& rules, const Value& device, const Value& options) {
  auto opts = kovi::read_record<kovi::driver::DriverOptions>(options);
  if (!opts) return "";
  auto prepared = kovi::driver::prepare_device(device, opts.value(), rules);
  if (!prepared) return "";
  const Value env = kovi::driver::host_env(opts.value(), rules);
  kovi::plan::PlanTrace trace;
  // The trace is read only when planning fails; no earlier state is passed in, so this plans the
  // device from scratch.
  auto plans = kovi::plan::plan_device(rules, prepared->device, env, Value(), &trace);
  if (!plans) return planning_failure_place(trace);
  std::string where;
  auto assembled = kovi::assembly::assemble(prepared->device, plans.value(), prepared->identity,
                                            opts->allow_hazardous, rules, &where);
  // An assembly failure that names no place gives "", like a success.
  if (!assembled && !where.empty()) return "while assembling " + where;
  return "";
}

std::string report_failure_place(const Value& rules, const Value& state, const Value& json) {
  auto driver = kovi::driver::read_driver(state);
  if (!driver) return "";
  kovi::driver::Driver& d = driver.value();
  // A report that is not an object counts as empty, and its "t" member is dropped before decoding.
  Value report = json.is_object() ? json : Value::object();
  report.erase("t");
  // The decoded report is merged over the driver's stored codes, so codes the report leaves out
  // keep their stored values.
  Value codes = d.codes;
  kovi::json::deep_merge(codes, kovi::adapter::adapter_read(d.config.adapter, report, rules));
  const Value& props = d.assembly.descriptor.get("props");
  kovi::assembly::PlanStateCache cache;
  for (const kovi::assembly::NamedBinding& b : d.assembly.bindings) {
    const auto* layout = std::get_if<kovi::assembly::LayoutSource>(&b.binding.source);
    // Only layout-sourced bindings that are ready are computed; the first failing one in binding
    // order is the one named.
    if (layout == nullptr || !kovi::assembly::binding_ready(b.binding, d.config.plans, rules)) continue;
    auto v = kovi::assembly::binding_value(b.binding, b.binding.total, d.config.plans, codes, rules, props.get(b.name),
                                              cache);
    if (!v) {
      const kovi::plan::Plan& p = d.config.plans[layout->plan];
      return "while computing " + b.name + " (" + p.platform + ":" + p.key + ", entities." + p.platform + ".layout[" +
             std::to_string(layout->row) + "].read or the entity's state)";
    }
  }
  return "";
}

}  // namespace kovi_cli
