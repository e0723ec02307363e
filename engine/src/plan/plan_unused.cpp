/*
 * Plans entities for adapter DPs that no other plan consumed. Entries become Candidates, are
 * sorted by DP id, and each distinct code is planned once. A candidate's definition comes from the
 * device or from the entry's config. The first "unused" variant whose "when" holds is then chosen,
 * and its steps run with the single role preset under the rule pack's "unused" role name.
 */
#include "plan/plan_unused.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "data/dp_kind.h"
#include "data/json_text.h"
#include "data/role.h"
#include "expr/conversions.h"
#include "expr/evaluate.h"
#include "expr/program.h"
#include "plan/build_plan.h"
#include "plan/resolve_use.h"
#include "plan/spec_statements.h"
#include "plan/text_list.h"
#include "platform/text_hash.h"

namespace kovi::plan {

using expr::Eval;
using json::Value;

namespace {

// Holds views into the entries document, which must outlive the candidates.
struct Candidate {
  std::string_view id;
  std::string_view code;
  const Value* config;
  std::string_view digits;  // the decimal value without sign and leading zeros
  bool decimal;
};

Candidate candidate_of(const json::Member& m) {
  // Each entry value is read as an array: index 0 is the code and index 2 the config.
  Candidate c{m.key(), expr::text_of(m.value[0]), &m.value[2], {}, false};
  std::string_view d = c.id;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  // For example, "+007" is decimal, while "" and "+" are not.
  c.decimal = !d.empty() && std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  // Leading zeros are dropped but one digit is kept, so "+007" gives "7" and "000" gives "0".
  if (c.decimal) {
    while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
    c.digits = d;
  }
  return c;
}

// Decimal ids by value (any length), then the rest; ties by bytes.
bool before(const Candidate& a, const Candidate& b) {
  if (a.decimal != b.decimal) return a.decimal;
  if (a.decimal) {
    // Without leading zeros, a shorter digit string is a smaller value, so "9" sorts before "10".
    // Equal lengths compare by bytes, and equal values such as "7" and "+007" fall through to the
    // id bytes.
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
    if (a.digits != b.digits) return a.digits < b.digits;
  }
  return a.id < b.id;
}

// The DP's definition: "status_range", else "function", else what the
// adapter entry's config tells.
Value definition_of(const Value& device, std::string_view code, const Value& config) {
  if (const Value* s = device.get("status_range").find(code)) return *s;
  if (const Value* f = device.get("function").find(code)) return *f;
  // The fallback takes its type from valueType, defaulting to "String", and its values from
  // valueDesc.
  Value out = Value::object(2);
  const Value* type = config.find("valueType");
  out.append("type", type ? *type : Value("String"));
  out.append("values", config.get("valueDesc"));
  return out;
}

using Outcome = Result<std::optional<Plan>, expr::RuleError>;

Outcome plan_candidate(const Value& rules, const Value& device, const Candidate& c, std::string_view role_name) {
  const Value definition = definition_of(device, c.code, *c.config);
  std::optional<data::DpKind> kind = data::parse_kind(expr::text_of(definition.get("type")));
  // A DP of unknown type yields no plan rather than an error.
  if (!kind) return std::optional<Plan>();
  Value values = data::json_text(definition.get("values"));
  // Integer, enum and bitmap DPs need a truthy values description; without one there is no plan.
  if ((*kind == data::DpKind::Integer || *kind == data::DpKind::Enum || *kind == data::DpKind::Bitmap) &&
      !expr::truthy(values))
    return std::optional<Plan>();
  data::Role role{std::string(c.code), *kind, std::move(values), definition.get("report_type")};

  // Each candidate gets a fresh context, so bindings and budgets are not shared between
  // candidates.
  expr::RuleContext ctx(&rules.get("functions"));
  ctx.bind_ref("rules", rules);
  ctx.bind_ref("device", device);
  ctx.bind_ref("status", device.get("status"));
  ctx.bind("code", Value(c.code));
  ctx.bind("kind", Value(data::kind_name(*kind)));
  // rw is true when the code appears among the device's functions.
  ctx.bind("rw", Value(device.get("function").find(c.code) != nullptr));

  const Value* chosen = nullptr;
  // Variants are tried in order, and a failing "when" ends all planning.
  for (const Value& variant : rules.get("unused").get("variants").items()) {
    Eval when = expr::evaluate_member(ctx, variant, "when");
    if (!when) return std::move(when).error();
    if (expr::truthy(when.value())) {
      chosen = &variant;
      break;
    }
  }
  if (chosen == nullptr) return std::optional<Plan>();

  // These bindings match what a role statement assigns, so the steps see the preset role as if a
  // role statement had found it.
  Value roles = Value::object(1);
  roles.append(role_name, data::summary(role));
  Value decoded = Value::object(1);
  decoded.append(role_name, data::decode(role, device.get("status")));
  ctx.bind("identity", Value::object());
  ctx.bind("config", Value::object());
  ctx.bind("roles", std::move(roles));
  ctx.bind("values", std::move(decoded));
  ctx.bind("plan", Value::object());

  SpecStatements statements(device);
  RoleTable table;
  table.put(role_name, std::move(role));
  expr::RunResult run = expr::run_program(resolve_use(rules, chosen->get("steps")), ctx, statements, table);
  if (!run) return std::move(run).error();
  if (run.value() == expr::RunEnd::Stopped) return std::optional<Plan>();
  // No entity is passed, so role_order and the entity's update_all do not apply. The plan's key is
  // the DP code.
  return std::optional<Plan>(
      build_plan(ctx, expr::text_of(chosen->get("platform")), std::string(c.code), std::move(table).take(), nullptr,
                 rules));
}

}  // namespace

Result<std::vector<Plan>, expr::RuleError> plan_unused(const Value& rules, const Value& entries,
                                                       const Value& consumed, const Value& device) {
  // skip and seen hold views into consumed and entries.
  std::unordered_set<std::string_view, TextHash, std::equal_to<>> skip;
  for (std::string_view code : text_views(consumed)) skip.insert(code);
  std::vector<Candidate> candidates;
  candidates.reserve(entries.size());
  for (const json::Member& m : entries.members()) {
    Candidate c = candidate_of(m);
    if (!skip.count(c.code)) candidates.push_back(c);
  }
  // Because of the sort, a code repeated under several ids keeps the lowest-sorted id.
  std::stable_sort(candidates.begin(), candidates.end(), before);

  const std::string_view role_name = expr::text_of(rules.get("unused").get("role"));
  std::unordered_set<std::string_view, TextHash, std::equal_to<>> seen;
  std::vector<Plan> plans;
  for (const Candidate& c : candidates) {
    // A repeated code is planned only once; later ids are skipped even if the first produced no
    // plan.
    if (!seen.insert(c.code).second) continue;
    Outcome o = plan_candidate(rules, device, c, role_name);
    if (!o.ok()) return std::move(o).error();
    if (o.value()) plans.push_back(std::move(*o.value()));
  }
  return plans;
}

Result<Value> unused(const Value& rules, const Value& entries, const Value& consumed, const Value& device) {
  return plans_answer(plan_unused(rules, entries, consumed, device));
}

}  // namespace kovi::plan
