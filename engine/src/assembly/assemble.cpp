/*
 * Builds an Assembly from a device's plans in a single pass. assemble hands each plan and its
 * index to Assembler::add_plan. add_plan evaluates the entity's hazard and the pack's
 * "layout_common", then each layout row through add_row, appending property records and bindings
 * as it goes. The Assembler carries the growing property object, the groups, the first composite
 * plan's kind and class, and the namer consulted with the current properties. After the last plan,
 * descriptor() places the collected properties into the final descriptor. A failure anywhere stops
 * the pass and the partial result is dropped.
 */
#include "assembly/assemble.h"

#include <optional>
#include <string>
#include <utility>

#include "assembly/eval_object.h"
#include "assembly/property_name.h"
#include "entity/plan_env.h"
#include "expr/conversions.h"
#include "expr/evaluate.h"
#include "plan/resolve_use.h"

namespace kovi::assembly {

using expr::Eval;
using json::Value;

namespace {

// What assembly keeps across plans.
struct Assembler {
  Assembler(const Value& d, const Value& r, bool hazardous_allowed)
      : device(d), rules(r), allow_hazardous(hazardous_allowed) {}

  // Both references must outlive the Assembler, which holds no copy of either document.
  const Value& device;
  const Value& rules;
  bool allow_hazardous;

  Value props = Value::object();
  Value groups = Value::object();
  // Set by the first composite plan. Each later composite plan becomes a group instead.
  std::optional<std::string> device_kind;
  Value device_class;
  PropertyNamer namer;
  Assembly out;
  std::string* where = nullptr;  // where a failing evaluation was, when asked

  // Notes where an evaluation failed: "{platform}:{key}: entities.{...}".
  void failed_at(const plan::Plan& p, std::string_view place) {
    if (where != nullptr) *where = p.platform + ":" + p.key + ": " + std::string(place);
  }

  expr::RuleStatus add_plan(const plan::Plan& p, std::uint64_t index);
  Value descriptor(const Value& identity);
};

// A row's property record: its definition with the common members merged
// in (they win) and "src".
expr::RuleStatus add_row(Assembler& a, entity::PlanEnv& ctx, const plan::Plan& p, std::uint64_t index,
                         std::uint64_t row, const Value& element, const Value& common, std::string_view prefix) {
  const Value& w = plan::resolve_use(a.rules, element);
  // The location text is built only when a caller asked for it through where, so ordinary failures
  // cost nothing extra.
  auto at = [&](std::string_view member) {
    if (a.where != nullptr)
      a.failed_at(p, "entities." + p.platform + ".layout[" + std::to_string(row) + "]." + std::string(member));
  };
  if (const Value* when = w.find("when")) {
    Eval v = expr::evaluate(ctx, *when);
    if (!v) {
      at("when");
      return std::move(v).error();
    }
    // A falsy "when" ends the row successfully and adds neither a property nor a binding.
    if (!expr::truthy(v.value())) return expr::rule_ok();
  }
  Eval name_value = expr::evaluate_member(ctx, w, "name");
  if (!name_value) {
    at("name");
    return std::move(name_value).error();
  }
  std::string text = expr::to_text(name_value.value());
  const Value& grouped = w.get("grouped");
  // The group prefix is added unless "grouped" is exactly false. For example, prefix "shade_" and
  // name "position" give "shade_position" before the namer sees it.
  if (!(grouped.is_bool() && !grouped.as_bool())) text.insert(0, prefix);
  // The namer is given the properties collected so far together with the candidate text.
  std::string name = a.namer.name(text, a.props);

  Eval definition = eval_object(ctx, w.get("definition"), a.rules);
  if (!definition) {
    at("definition");
    return std::move(definition).error();
  }
  Value record = std::move(definition).value();
  json::deep_merge(record, common);
  // "src" names the plan's first dependency when it has one, otherwise the plan's own key.
  record.set("src", Value(p.depends_on.empty() ? p.key : p.depends_on.front()));

  // A row can be writable only with a non-null "write". Its "writable" expression can then turn
  // that off, but it cannot make a row without "write" writable.
  bool writable = false;
  const Value* write = w.find("write");
  if (write != nullptr && !write->is_null()) {
    writable = true;
    if (const Value* w_writable = w.find("writable")) {
      Eval v = expr::evaluate(ctx, *w_writable);
      if (!v) {
        at("writable");
        return std::move(v).error();
      }
      writable = expr::truthy(v.value());
    }
  }
  // The property and its binding are appended together, so props and bindings keep the same order.
  a.props.append(name, std::move(record));
  a.out.bindings.push_back(NamedBinding{std::move(name), Binding{LayoutSource{index, row}, writable, 0.0, Value()}});
  return expr::rule_ok();
}

expr::RuleStatus Assembler::add_plan(const plan::Plan& p, std::uint64_t index) {
  // A plan without an entity definition contributes nothing and is not an error.
  const Value* e = entity::entity_of(p, rules);
  if (e == nullptr) return expr::rule_ok();
  const Value& expose = plan::resolve_use(rules, e->get("expose"));
  // Only an exact false "expose" marks the plan unsupported. Its hazard, rows and cover are then
  // never evaluated.
  if (expose.is_bool() && !expose.as_bool()) {
    out.unsupported.push_back(p.platform + ":" + p.key);
    return expr::rule_ok();
  }

  entity::PlanEnv ctx(p, device.get("status"), rules);
  // allow_hazardous is bound before the hazard is evaluated, so the hazard expression can use it.
  // hazard in turn is bound before "layout_common" and the rows.
  ctx.bind("allow_hazardous", Value(allow_hazardous));
  Eval hazard = expr::evaluate(ctx, plan::resolve_use(rules, e->get("hazard")));
  if (!hazard) {
    failed_at(p, "entities." + p.platform + ".hazard");
    return std::move(hazard).error();
  }
  const bool hazardous = expr::truthy(hazard.value());
  ctx.bind("hazard", Value(hazardous));
  // "layout_common" is evaluated once per plan, in that plan's context, and the result is merged
  // into every row of the plan.
  Eval common = eval_object(ctx, rules.get("layout_common"), rules);
  if (!common) {
    failed_at(p, "layout_common");
    return std::move(common).error();
  }

  std::string prefix;
  std::optional<std::string> group;
  // The device's first composite plan gives the descriptor its kind and class and gets no group or
  // prefix. Each later composite plan becomes a group named from its key. Its rows are prefixed
  // "{group}_" and carry "group" in the common members.
  if (expr::truthy(plan::resolve_use(rules, e->get("composite")))) {
    const Value& kind = plan::resolve_use(rules, e->get("kind"));
    // A kind that is not a string falls back to the plan's platform.
    std::string k = kind.is_string() ? std::string(kind.as_string()) : p.platform;
    const Value& device_class_of_plan = p.identity.get("device_class");
    if (!device_kind) {
      device_kind = std::move(k);
      device_class = device_class_of_plan;
    } else {
      std::string g = namer.name(p.key, props);
      Value record = Value::object(2);
      record.append("kind", Value(k));
      if (expr::truthy(device_class_of_plan)) record.append("class", device_class_of_plan);
      groups.set(g, std::move(record));
      common.value().set("group", Value(g));
      prefix = g + "_";
      group = std::move(g);
    }
  }
  // The cover entry records the prefix and group just chosen and the hazard result for this plan.
  if (plan::resolve_use(rules, e->get("cover")).is_object())
    out.covers.push_back(CoverEntry{index, prefix, group, hazardous});

  const Value& layout = plan::resolve_use(rules, e->get("layout"));
  // row counts every layout element, including those whose "when" was false, so a binding's row
  // always matches its position in the layout.
  std::uint64_t row = 0;
  for (const Value& element : layout.items()) {
    // The first failing row stops this plan, and assemble then returns that error instead of an
    // Assembly.
    if (auto s = add_row(*this, ctx, p, index, row++, element, common.value(), prefix); !s) return s;
  }
  return expr::rule_ok();
}

Value Assembler::descriptor(const Value& identity) {
  // The capacity is one more than props to hold the leading "available" property, which every
  // descriptor gets ahead of the collected ones.
  Value all_props = Value::object(props.size() + 1);
  Value available = Value::object(2);
  available.append("type", Value("binary"));
  available.append("role", Value("available"));
  all_props.append("available", std::move(available));
  for (json::Member& m : props.members()) all_props.append(m.key(), std::move(m.value));

  const Value& id = device.get("id");
  Value identifiers = Value::object(2);
  identifiers.append("kovi_id", id);
  const Value& product = device.get("product_id");
  // kovi_product_id is included only when the device's product_id is truthy.
  if (expr::truthy(product)) identifiers.append("kovi_product_id", product);

  Value d = Value::object(11);
  d.append("il", Value(0));
  d.append("id", id);
  d.append("source", Value("kovi"));
  d.append("props", std::move(all_props));
  d.append("identifiers", std::move(identifiers));
  // Members whose value is falsy are left out. For example, there is no "kind" without a composite
  // plan and no "label" without a truthy device name.
  auto add_when_truthy = [&d](std::string_view key, Value v) {
    if (expr::truthy(v)) d.append(key, std::move(v));
  };
  add_when_truthy("kind", device_kind ? Value(*device_kind) : Value());
  add_when_truthy("class", std::move(device_class));
  add_when_truthy("label", device.get("name"));
  add_when_truthy("vendor", identity.get("manufacturer"));
  add_when_truthy("model", identity.get("model"));
  if (!groups.empty()) d.append("groups", std::move(groups));
  return d;
}

}  // namespace

Result<Assembly, expr::RuleError> assemble(const Value& device, const std::vector<plan::Plan>& plans,
                                           const Value& identity, bool allow_hazardous, const Value& rules,
                                           std::string* where) {
  // where is set after construction and read by failed_at each time an evaluation fails.
  Assembler a(device, rules, allow_hazardous);
  a.where = where;
  // Each plan's position in plans becomes the plan number stored in its bindings and cover
  // entries.
  for (std::uint64_t i = 0; i < plans.size(); ++i)
    if (auto s = a.add_plan(plans[i], i); !s) return std::move(s).error();
  a.out.descriptor = a.descriptor(identity);
  return std::move(a.out);
}

}  // namespace kovi::assembly
