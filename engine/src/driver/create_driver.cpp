/*
 * Creates a driver in stages that share one Work, each reading what the earlier ones left there.
 * The device is prepared, the adapter is built and adjusted, and the device is planned and
 * assembled into covers. Covers that take their position from the target are planned again, then
 * inversions are applied and group sections checked. Converter properties, motion trackers, delta
 * settings, switches and property overrides are added next, in that order. The first stage that
 * fails returns its error and later stages do not run. create_driver then moves the parts into a
 * Driver, and create adds the rule pack's fingerprint and wraps the result as {"driver": ...}.
 */
#include "driver/create_driver.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter_create.h"
#include "adapter/remaps.h"
#include "assembly/assemble.h"
#include "driver/cover/build_cover.h"
#include "driver/cover/cover_settings.h"
#include "driver/cover/new_motion.h"
#include "driver/overrides/prepare_device.h"
#include "driver/overrides/property_overrides.h"
#include "expr/conversions.h"
#include "expr/rule_error.h"
#include "machine/machine.h"
#include "plan/plan_device.h"
#include "plan/plan_unused.h"

namespace kovi::driver {

using json::Value;

namespace {

// What the stages build, in the order they build it.
struct Work {
  // rules and options are held by reference, so a Work lives only inside the create_driver call
  // whose arguments they are.
  Work(const Value& r, const DriverOptions& o, PreparedDevice p) : rules(r), options(o), prepared(std::move(p)) {}
  const Value& rules;
  const DriverOptions& options;
  PreparedDevice prepared;
  adapter::Adapter adapter;
  Value env;
  bool allow_hazardous = false;
  bool device_settings = false;
  std::vector<plan::Plan> plans;
  assembly::Assembly assembly;
  std::vector<cover::Cover> covers;
  std::vector<cover::Motion> motions;
  std::vector<machine::Machine> machines;
  std::vector<NamedSwitch> switches;
  Value delta;

  Value& device() { return prepared.device; }
  const Value& block() const { return prepared.block; }
  // Stages 13 to 16 append properties here. create_driver makes sure both the descriptor and
  // "props" are objects before those stages run.
  Value& props() { return assembly.descriptor.slot("props"); }
  // The properties of the declarative converter (null without one).
  const Value& declared() const { return block().get("converters").get("declarative").get("props"); }
};

// Stage 4: the block's DP definitions, removals and remaps as the adapter
// sees them. A rename gives an existing entry its new code; a definition
// puts a plain entry in place unless the DP already has one with that code.
void adjust_adapter(Work& w) {
  adapter::Adapter& a = w.adapter;
  // Members are keyed by DP id. Without "type", a member only renames an entry that already
  // exists. With "type", it puts a plain "default" entry unless the DP already has one with that
  // code.
  for (const json::Member& m : w.block().get("dp").members()) {
    const std::string_view code = m.value.get("code").as_string();
    const std::optional<adapter::EntryRef> entry = a.entry(m.key());
    if (m.value.find("type") == nullptr) {
      if (entry) a.set_entry_code(m.key(), code);
    } else if (!entry || entry->code != code) {
      a.put_entry(m.key(), code, "default", Value::object());
    }
  }
  // "remove" lists codes: every entry reporting one of them goes.
  auto remove_code = [&a](std::string_view code) {
    // The matching ids are gathered before any entry is removed, so the walk over entry positions
    // never runs while entries are being removed.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (adapter::EntryRef e = a.entry_at(i); e.code == code) ids.emplace_back(e.dp_id);
    for (const std::string& id : ids) a.remove_entry(id);
  };
  const Value& remove = w.block().get("remove");
  if (remove.is_string()) remove_code(remove.as_string());
  // A single string or a list is accepted. Non-string list items are skipped.
  for (const Value& code : remove.items())
    if (code.is_string()) remove_code(code.as_string());
  // Remaps come after renames and removals, so they apply to the adapter as those steps left it.
  for (const json::Member& m : w.block().get("remap").members()) adapter::add_remap(a, m.key(), m.value, w.device());
}

// The DP codes the plans' roles use.
Value consumed_codes(const std::vector<plan::Plan>& plans) {
  Value codes = Value::array();
  for (const plan::Plan& p : plans)
    for (const plan::PlanRole& r : p.roles) codes.push_back(Value(r.role.code));
  return codes;
}

// Stages 7 to 9: plans (extended for unused DPs when `extend`), assembly
// and covers.
Status plan_and_assemble(Work& w, bool extend) {
  const Value& b = w.block();
  w.plans.clear();
  const Value& automatic = b.get("auto");
  // Only an explicit Boolean false skips planning. Assembly then still runs, with no plans.
  if (!(automatic.is_bool() && !automatic.as_bool())) {
    auto planned = plan::plan_device(w.rules, w.device(), w.env, Value());
    if (!planned) return expr::engine_error(std::move(planned).error(), ErrorKind::Invalid);
    w.plans = std::move(planned).value();
    const Value* own = b.find("expose_unused");
    // The block's own "expose_unused" wins over the option. The replanning in stage 10 passes
    // false, so its plans never include the unused DPs.
    if (extend && (own ? expr::truthy(*own) : w.options.expose_unused)) {
      // The codes the plans already use are passed along so that only DPs outside them are planned
      // here.
      auto unused = plan::plan_unused(w.rules, w.adapter.entries(), consumed_codes(w.plans), w.device());
      if (!unused) return expr::engine_error(std::move(unused).error(), ErrorKind::Invalid);
      for (plan::Plan& p : unused.value()) w.plans.push_back(std::move(p));
    }
  }
  auto assembled = assembly::assemble(w.device(), w.plans, w.prepared.identity, w.allow_hazardous, w.rules);
  if (!assembled) return expr::engine_error(std::move(assembled).error(), ErrorKind::Invalid);
  w.assembly = std::move(assembled).value();
  // The covers are rebuilt from scratch, because stage 10 calls this again after changing the
  // device.
  w.covers.clear();
  for (const assembly::CoverEntry& entry : w.assembly.covers)
    w.covers.push_back(cover::build_cover(entry, w.plans, w.rules, b, w.device_settings));
  return done();
}

// Stage 10: covers that take their position from the target lose their
// position DP, and the device is planned again without it.
Status position_from_target(Work& w) {
  std::vector<std::string> dropped;
  // Only covers whose setting is on and whose position DP differs from their set-position DP lose
  // the position DP.
  for (const cover::Cover& c : w.covers)
    if (expr::truthy(c.settings.get("position_from_target")) && c.cur && c.setp && c.cur->code != c.setp->code)
      dropped.push_back(c.cur->code);
  if (dropped.empty()) return done();
  // The DP is erased from the device's "function", "status_range" and "status" maps, so replanning
  // cannot give it a role. The Driver later stores this changed device.
  for (const std::string& code : dropped)
    for (std::string_view list : {"function", "status_range", "status"})
      if (Value* dps = w.device().find(list); dps && dps->is_object()) dps->erase(code);
  return plan_and_assemble(w, false);
}

// Stage 12: every group section of the block's cover settings names a
// group some cover belongs to.
Status check_cover_groups(const Work& w) {
  for (const json::Member& m : w.block().get("cover").members()) {
    // Non-object members are plain settings. Only objects are group sections that must match a
    // cover's group.
    if (!m.value.is_object()) continue;
    bool found = false;
    for (const cover::Cover& c : w.covers) found = found || (c.group && *c.group == m.key());
    if (!found)
      return override_error("cover." + std::string(m.key()) + ": the device has no cover in a group of that name");
  }
  return done();
}

// Stage 13: the declarative converter's properties, bound to machine 0.
Status add_converter(Work& w) {
  const Value* converter = w.block().get("converters").find("declarative");
  if (converter == nullptr) return done();
  Value& props = w.props();
  for (const json::Member& m : converter->get("props").members()) {
    // "available" and any name already among the properties are refused.
    if (m.key() == "available" || props.find(m.key()) != nullptr) return override_error("converter property taken");
    const bool writable = expr::truthy(m.value.get("rw")) || m.value.get("type").as_string() == "trigger";
    // A property is writable when "rw" is truthy or its type is "trigger". Each writable property
    // must have an entry of the same name under "write".
    if (writable && converter->get("write").find(m.key()) == nullptr)
      return override_error("writable declarative property needs write program");
    props.append(m.key(), m.value);
    assembly::Binding binding;
    // Every converter property binds to machine 0. That holds because this is the only place that
    // adds a machine, and it adds exactly one after the loop.
    binding.source = assembly::MachineSource{0};
    binding.writable = writable;
    w.assembly.bindings.push_back({std::string(m.key()), std::move(binding)});
  }
  w.machines.push_back(machine::create_machine(*converter));
  return done();
}

std::string state_property(const cover::Cover& c) { return c.prefix + "cover_state"; }

// Stage 14: each cover's state property, fed by a motion tracker unless
// the converter declares it. Two covers with one prefix would share their
// state property and settings, so creation refuses them.
Status add_motion_trackers(Work& w) {
  std::set<std::string_view> prefixes;
  // Prefixes are checked for every cover before any state property is added.
  for (const cover::Cover& c : w.covers)
    if (!prefixes.insert(c.prefix).second) return invalid_error("two covers share the property " + state_property(c));
  const Value& declared = w.declared();
  for (const cover::Cover& c : w.covers) {
    std::string name = state_property(c);
    // A state property the converter declares wins, and that cover gets no tracker.
    if (declared.find(name) != nullptr || !cover::tracks_motion(c)) continue;
    // Each tracker property starts as a copy of the rule pack's "motion_property". A grouped cover
    // also gets its group, with the record made an object if it was not one.
    Value record = w.rules.get("motion_property");
    if (c.group) {
      if (!record.is_object()) record = Value::object();
      record.set("group", Value(*c.group));
    }
    w.props().set(name, std::move(record));
    assembly::Binding binding;
    binding.source = assembly::MotionSource{};
    w.assembly.put(name, std::move(binding));
    w.motions.push_back(cover::new_motion(c, std::move(name), w.rules));
  }
  return done();
}

// Stage 15: delta counting settings when a property is bound to a plan
// that counts reports.
void add_delta(Work& w) {
  bool counting = false;
  for (const assembly::NamedBinding& b : w.assembly.bindings) {
    const auto plan = assembly::plan_of(b.binding);
    // Counting is on when any binding's plan index is in range and that plan counts reports
    // (SlotKind::Delta).
    counting = counting || (plan && *plan < w.plans.size() && w.plans[*plan].slot_kind == plan::SlotKind::Delta);
  }
  if (!counting) return;
  // accept_passive defaults to false. The block's "delta" is deep-merged over it.
  w.delta = Value::object(1);
  w.delta.append("accept_passive", Value(false));
  json::deep_merge(w.delta, w.block().get("delta"));
}

void put_switch(Work& w, std::string name, std::int64_t index, std::string key) {
  // Putting a name twice replaces the first entry, so each switch name appears once.
  for (NamedSwitch& s : w.switches)
    if (s.name == name) {
      s.entry = {index, std::move(key)};
      return;
    }
  w.switches.push_back({std::move(name), {index, std::move(key)}});
}

// Stage 16: with device settings, the covers' settings and the delta's
// "accept_passive" as config properties the host can switch.
void add_switches(Work& w) {
  if (!w.device_settings) return;
  const Value& declared = w.declared();
  for (std::size_t i = 0; i < w.covers.size(); ++i) {
    cover::Cover& c = w.covers[i];
    const bool converter_state = declared.find(state_property(c)) != nullptr;
    for (const json::Member& m : w.rules.get("cover_switches").members()) {
      const std::string_view setting = m.key();
      if (!cover::offers_setting(c, setting)) continue;
      // When the converter declares the state property, the tracker's own settings are not
      // offered.
      if (converter_state && (setting == "invert_reported_motion" || setting == "state_source")) continue;
      std::string name = c.prefix + "cover_" + std::string(setting);
      // An existing property of that name is kept as it is, but it still becomes the switch for
      // this setting.
      if (w.props().find(name) == nullptr) {
        const bool choice = setting == "state_source";
        Value record = Value::object(5);
        record.append("type", Value(choice ? "select" : "binary"));
        record.append("category", Value("config"));
        record.append("label", m.value);
        // A hazardous cover's switches get no "rw".
        if (!c.hazardous) record.append("rw", Value(true));
        if (choice) {
          Value options = Value::array(3);
          // "control" is offered only when the cover has a control DP.
          if (c.ins) options.push_back(Value("control"));
          options.push_back(Value("inferred"));
          options.push_back(Value("none"));
          record.append("options", std::move(options));
        }
        w.props().append(name, std::move(record));
      }
      c.switches.push_back(name);
      put_switch(w, std::move(name), static_cast<std::int64_t>(i), std::string(setting));
    }
  }
  if (!w.delta.is_null() && w.props().find("delta_accept_passive") == nullptr) {
    Value record = Value::object(4);
    record.append("type", Value("binary"));
    record.append("rw", Value(true));
    record.append("category", Value("config"));
    record.append("label", Value("Count passive reports"));
    w.props().append("delta_accept_passive", std::move(record));
    // Index -1 marks the delta switch, since cover switches carry their cover's position in
    // w.covers.
    put_switch(w, "delta_accept_passive", -1, "accept_passive");
  }
}

}  // namespace

Result<Driver> create_driver(const Value& device, const DriverOptions& options, const Value& rules) {
  // A string "id" is required before any other check.
  if (!device.get("id").is_string()) return device_error("device needs id");
  if (Status s = check_dpmap(options); !s.ok()) return std::move(s).error();
  auto prepared = prepare_device(device, options, rules);
  if (!prepared) return std::move(prepared).error();
  Work w(rules, options, std::move(prepared).value());

  w.adapter = adapter::adapter_create(w.device(), w.prepared.dpmap, rules);
  adjust_adapter(w);
  w.env = host_env(options, rules);
  w.allow_hazardous = options.allow_hazardous;
  w.device_settings = options.device_settings;

  if (Status s = plan_and_assemble(w, true); !s.ok()) return std::move(s).error();
  if (Status s = position_from_target(w); !s.ok()) return std::move(s).error();
  cover::apply_cover_inversions(w.covers, w.adapter, w.device(), rules);
  if (Status s = check_cover_groups(w); !s.ok()) return std::move(s).error();
  // The descriptor must be an object before props() takes its "props" slot.
  if (!w.assembly.descriptor.is_object()) w.assembly.descriptor = Value::object();
  if (Value& props = w.props(); !props.is_object()) props = Value::object();
  if (Status s = add_converter(w); !s.ok()) return std::move(s).error();
  if (Status s = add_motion_trackers(w); !s.ok()) return std::move(s).error();
  add_delta(w);
  add_switches(w);
  if (Status s = apply_property_overrides(w.block(), w.assembly, w.plans, w.device(), rules); !s.ok())
    return std::move(s).error();

  Driver d;
  // own_blocks holds the override for the product id first, then the one for the device id.
  d.config.own_blocks.push_back(options.overrides.get(w.device().get("product_id").as_string()));
  d.config.own_blocks.push_back(options.overrides.get(w.device().get("id").as_string()));
  d.config.device = std::move(w.prepared.device);
  d.config.block = std::move(w.prepared.block);
  d.config.plans = std::move(w.plans);
  d.config.adapter = std::move(w.adapter);
  d.config.switches = std::move(w.switches);
  d.assembly = std::move(w.assembly);
  d.covers = std::move(w.covers);
  d.motions = std::move(w.motions);
  d.delta = std::move(w.delta);
  // The run-time members all start empty. Only creation's configuration carries over.
  d.codes = Value::object();
  d.dps = Value::object();
  d.values = Value::object();
  d.machines = std::move(w.machines);
  return d;
}

Result<Value> create(const Value& device, const DriverOptions& options, const RulePack& pack) {
  auto created = create_driver(device, options, pack.document);
  if (!created) return std::move(created).error();
  Driver& d = created.value();
  // The fingerprint is set here rather than in create_driver, which receives only the pack's
  // document.
  d.rules_fingerprint = pack.fingerprint;
  Value out = Value::object(1);
  out.append("driver", json::to_value(std::move(d)));
  return out;
}

}  // namespace kovi::driver
