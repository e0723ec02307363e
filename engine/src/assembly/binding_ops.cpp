/*
 * Reads and writes a property's value through its binding. binding_context turns a plan index and
 * row number into the plan, its entity and the resolved layout row. The layout paths use that
 * context to evaluate the row's "read" or "write" against the plan's decoded DP codes, while DP
 * bindings decode or encode their role directly. binding_ready says which bindings can be read,
 * binding_value yields the value, and binding_write yields DP write requests. Machine and motion
 * bindings read as null and fail to write here.
 */
#include "assembly/binding_ops.h"

#include <string>
#include <utility>

#include "data/dp_write.h"
#include "entity/entity_actions.h"
#include "entity/entity_state.h"
#include "entity/plan_env.h"
#include "expr/conversions.h"
#include "expr/evaluate.h"
#include "json/writer.h"
#include "plan/resolve_use.h"

namespace kovi::assembly {

using json::Value;

namespace {

constexpr const char* kNoWritePath = "no write path";

// Options are compared with json::same, so a value counts only when it matches an option by that
// comparison.
bool among_options(const Value& record, const Value& v) {
  for (const Value& option : record.get("options").items())
    if (json::same(option, v)) return true;
  return false;
}

bool is_select(const Value& record) {
  const Value& type = record.get("type");
  return type.is_string() && type.as_string() == "select";
}

// The decoded values a row assumes: a copy of `codes` in which each role
// the row's "assume" names has its DP code set. Null when the row assumes
// nothing (no such member, or none naming a role of the plan).
Value assumed_codes(const Value& row, const plan::Plan& p, const Value& codes) {
  const Value& assume = row.get("assume");
  Value out;
  for (const json::Member& m : assume.members()) {
    const data::Role* role = p.role(m.key());
    if (role == nullptr) continue;
    // The copy of codes is made only at the first matching role, and starts from an empty object
    // when codes is not one. For example, assume {"on": true}, with role on coded "1" and codes
    // {"2": 5}, gives {"2": 5, "1": true}.
    if (out.is_null()) out = codes.is_object() ? codes : Value::object();
    out.set(role->code, m.value);
  }
  return out;
}

Value normalised(Value v, const Value& record) {
  // A select value outside its options becomes null. A number is rebuilt through number_result
  // from its numeric value.
  if (is_select(record) && !v.is_null() && !among_options(record, v)) return Value();
  if (v.is_number()) return expr::number_result(expr::to_number(v));
  return v;
}

Result<Value, std::string> layout_value(const LayoutSource& s, double total,
                                        const std::vector<plan::Plan>& plans, const Value& codes, const Value& rules,
                                        const Value& record, PlanStateCache& cache) {
  auto bc = binding_context(plans, s.plan, s.row, rules);
  if (!bc) return std::move(bc).error();
  const plan::Plan& p = *bc->plan;
  const Value& row = *bc->row;

  const Value assumed = assumed_codes(row, p, codes);
  expr::Eval v = Value();
  // A row that assumes codes gets a fresh state computed from the assumed codes, since the cache
  // is queried with the real codes.
  if (!assumed.is_null()) {
    expr::Eval state = entity::read_state(p, assumed, rules, total);
    if (!state) return std::move(state).error().message;
    entity::PlanEnv ctx(p, assumed, rules);
    ctx.bind("state", std::move(state).value());
    ctx.bind_ref("definition", record);
    v = expr::evaluate_member(ctx, row, "read");
  } else {
    // Otherwise the state and the shared values for PlanEnv come from cache. The context only
    // refers to them through bind_ref, so they must stay in the cache while the row is evaluated.
    auto cached = cache.get(s.plan, p, total, codes, rules);
    if (!cached) return std::move(cached).error().message;
    const PlanState& ps = *cached.value();
    entity::PlanEnv ctx(p, codes, rules, ps.shared);
    ctx.bind_ref("state", ps.state);
    ctx.bind_ref("definition", record);
    v = expr::evaluate_member(ctx, row, "read");
  }
  if (!v) return std::move(v).error().message;
  return normalised(std::move(v).value(), record);
}

// A select value must be among the options or it reads as null. A text value is the raw code, with
// any value that is neither null nor a string serialised to JSON text, so 3 becomes "3" and [1,2]
// becomes "[1,2]". Any other type decodes the role.
Value dp_value(const DpSource& s, const Value& codes, const Value& record) {
  const Value& type = record.get("type");
  const std::string_view t = type.as_string();
  if (t == "select") {
    Value v = data::decode(s.role, codes);
    return among_options(record, v) ? v : Value();
  }
  if (t == "text") {
    const Value& raw = codes.get(s.role.code);
    if (raw.is_null() || raw.is_string()) return raw;
    return Value(json::to_json(raw));
  }
  return data::decode(s.role, codes);
}

Result<std::vector<Value>> layout_write(const LayoutSource& s, double total,
                                        const std::vector<plan::Plan>& plans, const Value& value, const Value& codes,
                                        const Value& rules, const Value& record) {
  // Failures to locate or evaluate the row are reported as invalid, while a DP encoding failure in
  // binding_write is reported as refused.
  auto bc = binding_context(plans, s.plan, s.row, rules);
  if (!bc) return invalid_error(std::move(bc).error());
  const plan::Plan& p = *bc->plan;
  // Writes always evaluate against the real codes, without "assume" and without the cache.
  expr::Eval state = entity::read_state(p, codes, rules, total);
  if (!state) return invalid_error(std::move(state).error().message);
  entity::PlanEnv ctx(p, codes, rules);
  ctx.bind("state", std::move(state).value());
  ctx.bind_ref("definition", record);
  ctx.bind_ref("value", value);
  expr::Eval w = expr::evaluate_member(ctx, *bc->row, "write");
  if (!w) return invalid_error(std::move(w).error().message);
  // The evaluated "write" supplies "action" and "args", which run_action applies to the plan and
  // the real codes.
  const Value& action = w.value().get("action");
  return entity::run_action(p, action.as_string(), w.value().get("args"), codes, rules);
}

}  // namespace

Result<BindingContext, std::string> binding_context(const std::vector<plan::Plan>& plans, std::uint64_t plan,
                                                    std::uint64_t row, const Value& rules) {
  // An index past the last plan, or a plan without an entity, gives an error string instead of a
  // context.
  if (plan >= plans.size()) return std::string(kMissingPlan);
  const plan::Plan& p = plans[plan];
  const Value* entity = entity::entity_of(p, rules);
  if (entity == nullptr) return std::string(kUnknownEntity);
  const Value& layout = plan::resolve_use(rules, entity->get("layout"));
  // A row past the end of the layout is resolved from null rather than reported as an error.
  const Value& element = row < layout.size() ? layout[static_cast<std::size_t>(row)] : json::null_value();
  return BindingContext{&p, entity, &plan::resolve_use(rules, element)};
}

// A layout binding is ready only when its row has a non-null "read", and a DP binding only when it
// is not a trigger. Machine and motion bindings are never ready.
bool binding_ready(const Binding& binding, const std::vector<plan::Plan>& plans, const Value& rules) {
  if (const auto* s = std::get_if<LayoutSource>(&binding.source)) {
    auto bc = binding_context(plans, s->plan, s->row, rules);
    if (!bc) return false;
    const Value* read = bc->row->find("read");
    return read != nullptr && !read->is_null();
  }
  if (const auto* s = std::get_if<DpSource>(&binding.source)) return !s->trigger;
  return false;
}

Result<Value, std::string> binding_value(const Binding& binding, double total, const std::vector<plan::Plan>& plans,
                                         const Value& codes, const Value& rules, const Value& record,
                                         PlanStateCache& cache) {
  if (const auto* s = std::get_if<LayoutSource>(&binding.source))
    return layout_value(*s, total, plans, codes, rules, record, cache);
  if (const auto* s = std::get_if<DpSource>(&binding.source)) return dp_value(*s, codes, record);
  return Value();
}

Result<std::vector<Value>> binding_write(const Binding& binding, double total, const std::vector<plan::Plan>& plans,
                                         const Value& value, const Value& codes, const Value& rules,
                                         const Value& record) {
  if (const auto* s = std::get_if<LayoutSource>(&binding.source))
    return layout_write(*s, total, plans, value, codes, rules, record);
  if (const auto* s = std::get_if<DpSource>(&binding.source)) {
    // An encoding failure becomes a refused error. Success yields exactly one DP write, keyed by
    // the role's code.
    auto encoded = data::encode(s->role, s->trigger ? s->send : value);
    if (!encoded) return refused_error(std::string(encoded.error().message));
    std::vector<Value> out;
    out.push_back(data::dp_write(Value(s->role.code), std::move(encoded).value()));
    return out;
  }
  // Machine bindings are written through their machine and never get here.
  return unsupported_error(kNoWritePath);
}

}  // namespace kovi::assembly
