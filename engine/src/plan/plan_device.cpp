/*
 * Plans a device's host entities. For each wanted platform and each descriptor of the device's
 * category, a DescriptorPlanner tries the platform entity's variants depth first until one yields
 * a plan. Groups bind each element of their "each" list and recurse into nested variants. Leaves
 * run the variant's steps and the entity's "finish" through SpecStatements, then build_plan turns
 * the context into a Plan. Every try enters and leaves the context, and tracing records each try's
 * path, element and outcome.
 */
#include "plan/plan_device.h"

#include <optional>
#include <string>
#include <utility>

#include "expr/conversions.h"
#include "expr/evaluate.h"
#include "expr/program.h"
#include "json/writer.h"
#include "plan/build_plan.h"
#include "plan/plan_trace.h"
#include "plan/resolve_use.h"
#include "plan/spec_statements.h"

namespace kovi::plan {

using expr::Eval;
using expr::RuleContext;
using json::Value;

namespace {

// A variant's outcome: a plan, no plan, or a failure.
using Outcome = Result<std::optional<Plan>, expr::RuleError>;

// The planning of one descriptor: its context holds "rules", "entity",
// "device", "status", "env", "desc" and "key"; groups and leaves push
// their bindings on top.
class DescriptorPlanner {
 public:
  DescriptorPlanner(const Value& rules, const Value& device, const Value& env, std::string_view platform,
                    const Value& entity, const Value& desc, DescriptorTrace* trace)
      : rules_(rules),
        device_(device),
        platform_(platform),
        entity_(entity),
        ctx_(&rules.get("functions")),
        trace_(trace) {
    // The documents are bound by reference and must outlive the planner; only "key" is bound by
    // value.
    ctx_.bind_ref("rules", rules);
    ctx_.bind_ref("entity", entity);
    ctx_.bind_ref("device", device);
    ctx_.bind_ref("status", device.get("status"));
    ctx_.bind_ref("env", env);
    ctx_.bind_ref("desc", desc);
    ctx_.bind("key", desc.get("key"));
  }

  // The first variant of the entity that yields a plan.
  Outcome run() {
    const Value& variants = resolve_use(rules_, entity_.get("variants"));
    std::size_t i = 0;
    for (const Value& v : variants.items()) {
      Outcome o = try_variant(v, i++);
      // A failure or a plan ends the search; only an empty outcome moves on to the next variant.
      if (!o.ok() || o.value()) return o;
    }
    return std::optional<Plan>();
  }

 private:
  Outcome try_variant(const Value& variant, std::size_t index) {
    const std::size_t path_length = path_.size();
    if (trace_ != nullptr) {
      // The path grows as, for example, "variants[1].variants[0]" while descending, and is cut
      // back to its old length after each try.
      if (!path_.empty()) path_ += '.';
      path_ += "variants[" + std::to_string(index) + "]";
    }
    Outcome o = std::optional<Plan>();
    // When enter fails, the variant is not evaluated and leave is not called; leave pairs only
    // with a successful enter.
    if (auto s = ctx_.enter(); !s.ok()) {
      o = std::move(s).error();
    } else {
      o = try_resolved(resolve_use(rules_, variant));
      ctx_.leave();
    }
    if (trace_ != nullptr) {
      // A failure is noted where it happened, the innermost variant.
      if (!o.ok() && !failure_noted_) {
        note(VariantOutcome::Failed, o.error().message);
        failure_noted_ = true;
      }
      path_.resize(path_length);
    }
    return o;
  }

  // Records the outcome of the variant being tried.
  void note(VariantOutcome outcome, std::string why) {
    if (trace_ != nullptr) trace_->tries.push_back({path_, element_, outcome, std::move(why)});
  }

  Outcome try_resolved(const Value& v) {
    // A missing "when" counts as true. A failing evaluation ends planning, and a false result
    // skips only this variant.
    if (const Value* when = v.find("when")) {
      Eval c = expr::evaluate(ctx_, *when);
      if (!c) return std::move(c).error();
      if (!expr::truthy(c.value())) {
        note(VariantOutcome::WhenFalse, "");
        return std::optional<Plan>();
      }
    }
    // A variant with nested "variants" is a group; anything else is a leaf.
    if (const Value* nested = v.find("variants")) return try_group(v, resolve_use(rules_, *nested));
    return try_leaf(v);
  }

  Outcome try_group(const Value& v, const Value& nested) {
    // The elements stay alive while the nested variants read them.
    Value elements;
    if (const Value* each = v.find("each")) {
      Eval e = expr::evaluate(ctx_, *each);
      if (!e) return std::move(e).error();
      elements = std::move(e).value();
      if (!elements.is_array()) {
        note(VariantOutcome::NoList, "");
        return std::optional<Plan>();
      }
    } else {
      // Without "each", the nested variants run once, with the name bound to a default Value.
      elements = Value::array(1);
      elements.push_back(Value());
    }
    const Value* as = v.find("as");
    // The element's name defaults to "item".
    const std::string_view name = as ? expr::text_of(*as) : std::string_view("item");
    const std::string outer_element = element_;
    for (const Value& element : elements.items()) {
      // The scope drops the element binding at the end of each iteration, early returns included.
      expr::BindingScope scope(ctx_);
      ctx_.bind_ref(name, element);
      if (trace_ != nullptr && v.find("each") != nullptr)
        element_ = (outer_element.empty() ? "" : outer_element + ", ") + std::string(name) + " = " + json::to_json(element);
      std::size_t i = 0;
      for (const Value& n : nested.items()) {
        Outcome o = try_variant(n, i++);
        if (!o.ok() || o.value()) {
          // element_ is restored before returning, so the caller's later tries record their own
          // elements.
          element_ = outer_element;
          return o;
        }
      }
    }
    element_ = outer_element;
    return std::optional<Plan>();
  }

  Outcome try_leaf(const Value& v) {
    // "desc" is looked up rather than taken from the constructor, so a group binding named "desc"
    // changes this leaf's key and identity.
    const Value* desc_binding = ctx_.lookup_variable("desc");
    const Value& desc = desc_binding ? *desc_binding : json::null_value();
    const Value& key_member = desc.get("key");
    // A missing or non-string key gives an empty key.
    std::string key(key_member.is_string() ? key_member.as_string() : std::string_view());

    // Identity starts as a copy of the descriptor, or an empty object, and gains each
    // identity_defaults member it lacks; members already present win.
    Value identity = desc.is_object() ? desc : Value::object();
    for (const json::Member& m : rules_.get("identity_defaults").members())
      if (identity.find(m.key()) == nullptr) identity.append(m.key(), m.value);
    // The assembled identity is charged against the context's budget before it is bound.
    if (auto paid = ctx_.charge(identity); !paid.ok()) return std::move(paid).error();

    // The scope pops these five bindings when the leaf returns, after build_plan has taken
    // identity and config.
    expr::BindingScope scope(ctx_);
    ctx_.bind("identity", std::move(identity));
    ctx_.bind("config", Value::object());
    ctx_.bind("roles", Value::object());
    ctx_.bind("values", Value::object());
    ctx_.bind("plan", Value::object());

    SpecStatements statements(device_);
    std::string why;
    if (trace_ != nullptr) statements.explain_into(&why);
    RoleTable roles;
    // The variant's steps run first, then the entity's shared "finish", on the same context and
    // role table. A stop in either yields no plan for this variant.
    for (const Value* program : {&v.get("steps"), &entity_.get("finish")}) {
      expr::RunResult run = expr::run_program(resolve_use(rules_, *program), ctx_, statements, roles);
      if (!run) return std::move(run).error();
      if (run.value() == expr::RunEnd::Stopped) {
        // The statements fill why only while tracing.
        note(VariantOutcome::Stopped, program == &v.get("steps") ? why : "in the entity's \"finish\": " + why);
        return std::optional<Plan>();
      }
    }
    note(VariantOutcome::Planned, "");
    return std::optional<Plan>(build_plan(ctx_, platform_, std::move(key), std::move(roles).take(), &entity_, rules_));
  }

  const Value& rules_;
  const Value& device_;
  std::string_view platform_;
  const Value& entity_;
  RuleContext ctx_;
  DescriptorTrace* trace_;
  std::string path_;     // of the variant being tried, when tracing
  std::string element_;  // the "each" elements it runs with, when tracing
  bool failure_noted_ = false;
};

// The descriptors a platform entry gives a device category: an array's
// elements, or one object.
std::span<const Value> descriptors(const Value& entry, std::string_view category, const Value*& single) {
  // A missing platform entry or category gives an empty span. A single object is viewed through
  // `single`, which must outlive the span.
  const Value& d = entry.get("categories").get(category);
  if (d.is_array()) return d.items();
  if (d.is_object()) {
    single = &d;
    return std::span<const Value>(single, 1);
  }
  return {};
}

bool platform_wanted(const Value& filter, std::string_view name) {
  // A filter that is not an array allows every platform.
  if (!filter.is_array()) return true;
  for (const Value& f : filter.items())
    if (f.is_string() && f.as_string() == name) return true;
  return false;
}

}  // namespace

Result<std::vector<Plan>, expr::RuleError> plan_device(const Value& rules, const Value& device, const Value& env,
                                                       const Value& filter, PlanTrace* trace) {
  std::vector<Plan> plans;
  const std::string_view category = expr::text_of(device.get("category"));
  for (const json::Member& platform : rules.get("platforms").members()) {
    if (!platform_wanted(filter, platform.key())) continue;
    const Value* single = nullptr;
    // index numbers this platform's descriptors for the trace.
    std::uint64_t index = 0;
    for (const Value& desc : descriptors(platform.value, category, single)) {
      // A platform with no entity definition plans nothing.
      const Value* entity = rules.get("entities").find(platform.key());
      if (entity == nullptr) continue;
      DescriptorTrace* t = nullptr;
      if (trace != nullptr) {
        trace->push_back({std::string(platform.key()), index, desc, {}});
        // t points into trace. It is used only until the next push_back, which may reallocate the
        // vector.
        t = &trace->back();
      }
      ++index;
      DescriptorPlanner planner(rules, device, env, platform.key(), *entity, desc, t);
      Outcome o = planner.run();
      // The first failing descriptor ends planning, and plans already made are discarded.
      if (!o.ok()) return std::move(o).error();
      if (o.value()) plans.push_back(std::move(*o.value()));
    }
  }
  return plans;
}

Result<Value> classify(const Value& rules, const Value& device, const Value& env, const Value& filter) {
  return plans_answer(plan_device(rules, device, env, filter));
}

}  // namespace kovi::plan
