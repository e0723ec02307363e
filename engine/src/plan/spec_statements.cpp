/*
 * Implements the planning statements "role", "require", "set" and "assert" that variant steps run.
 * SpecStatements::execute finds a statement's form in the table and calls its runner with the
 * statement, its head member's value, the context and a RoleTable. "role" fills the table and the
 * "roles"/"values" bindings. "require" stops a variant quietly, "assert" fails planning with a
 * message, and "set" writes only under identity, config or plan.
 */
#include "plan/spec_statements.h"

#include <string_view>
#include <utility>

#include "data/find_role.h"
#include "expr/conversions.h"
#include "expr/evaluate.h"
#include "json/writer.h"
#include "plan/assign_path.h"
#include "plan/text_list.h"

namespace kovi::plan {

using expr::Eval;
using expr::RuleContext;
using expr::Step;
using expr::StepResult;
using json::Value;

void RoleTable::put(std::string_view name, data::Role role) {
  // A name already present keeps its position and has its role replaced; new names are appended,
  // so the order is that of first put.
  if (auto it = position_.find(name); it != position_.end()) {
    roles_[it->second].role = std::move(role);
    return;
  }
  position_.emplace(std::string(name), roles_.size());
  roles_.push_back(PlanRole{std::string(name), std::move(role)});
}

namespace {

StepResult run_role(const SpecStatements& set, const Value& statement, const Value& name_member, RuleContext& ctx,
                    RoleTable& roles) {
  const std::string_view name = expr::text_of(name_member);
  Eval codes_value = expr::evaluate_member(ctx, statement, "codes");
  if (!codes_value) return std::move(codes_value).error();
  Eval types_value = expr::evaluate_member(ctx, statement, "types");
  if (!types_value) return std::move(types_value).error();
  const std::vector<std::string_view> codes = text_views(codes_value.value());
  const std::vector<std::string_view> types = text_views(types_value.value());
  const Value& prefer = statement.get("prefer");
  // Only prefer "function" favours writable DPs.
  const bool writable_first = prefer.is_string() && prefer.as_string() == "function";

  std::optional<data::Role> found;
  // Kinds are tried in listed order, and the first kind that finds a DP wins.
  for (std::string_view kind : types) {
    data::RoleSearch search = data::find_role(set.device(), codes, kind, writable_first);
    if (!search.ok()) return expr::rule_error(std::move(search).error());
    if (search.value()) {
      found = std::move(*search.value());
      break;
    }
  }
  if (!found) {
    const Value& required = statement.get("required");
    // An optional role that finds nothing is left out, and the steps continue.
    if (!(required.is_bool() && required.as_bool())) return Step::Continue;
    // The reason text is built only when a trace asked for it.
    if (set.explaining())
      set.stopped_because("required role \"" + std::string(name) + "\" found no DP among codes " +
                          json::to_json(codes_value.value()) + " of kinds " + json::to_json(types_value.value()));
    return Step::Stop;
  }
  const std::string_view roles_path[] = {"roles", name};
  // The role is assigned into the context before it enters the table, so a failed assignment
  // leaves the table unchanged.
  if (auto s = assign_path(ctx, roles_path, data::summary(*found)); !s) return std::move(s).error();
  const std::string_view values_path[] = {"values", name};
  if (auto s = assign_path(ctx, values_path, data::decode(*found, set.device().get("status"))); !s)
    return std::move(s).error();
  roles.put(name, std::move(*found));
  return Step::Continue;
}

StepResult run_require(const SpecStatements& set, const Value&, const Value& condition, RuleContext& ctx,
                       RoleTable&) {
  Eval v = expr::evaluate(ctx, condition);
  if (!v) return std::move(v).error();
  if (expr::truthy(v.value())) return Step::Continue;
  if (set.explaining()) set.stopped_because("a require stopped it: " + json::to_json(condition));
  return Step::Stop;
}

// The segments of a "set" path: a string split at every ".", anything
// else read as a list of names.
std::vector<std::string_view> path_segments(const Value& path) {
  // Non-string paths are read as lists of names.
  if (!path.is_string()) return text_views(path);
  std::vector<std::string_view> out;
  std::string_view text = path.as_string();
  for (std::size_t from = 0;;) {
    std::size_t dot = text.find('.', from);
    // For example, "plan.update_all" gives ["plan", "update_all"]; "a..b" keeps an empty middle
    // segment, and "" gives one empty segment.
    out.push_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return out;
    from = dot + 1;
  }
}

// ["a", "b"]: the list as the assignment message writes it.
std::string quoted_list(std::span<const std::string_view> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  out += ']';
  return out;
}

constexpr std::string_view kAssignable[] = {"identity", "config", "plan"};

StepResult run_set(const SpecStatements&, const Value& statement, const Value& path_member, RuleContext& ctx,
                   RoleTable&) {
  std::vector<std::string_view> path = path_segments(path_member);
  bool allowed = false;
  // Only the first segment is checked. For example, "roles.x" is rejected with a message listing
  // the three assignable names.
  if (!path.empty())
    for (std::string_view name : kAssignable) allowed = allowed || path.front() == name;
  if (!allowed)
    return expr::rule_error("a variant can assign only " + quoted_list(kAssignable) + ", not " + quoted_list(path));
  // merge assigns each member of the evaluated value under the path, and "value" is then not read.
  // For example, set "config" with merge {a: 1, b: 2} assigns config.a and config.b.
  if (const Value* merge = statement.find("merge")) {
    Eval v = expr::evaluate(ctx, *merge);
    if (!v) return std::move(v).error();
    path.push_back({});
    // The evaluated value is owned here, so its members are moved into place.
    for (json::Member& m : v.value().members()) {
      path.back() = m.key();
      if (auto s = assign_path(ctx, path, std::move(m.value)); !s) return std::move(s).error();
    }
    return Step::Continue;
  }
  Eval v = expr::evaluate_member(ctx, statement, "value");
  if (!v) return std::move(v).error();
  if (auto s = assign_path(ctx, path, std::move(v).value()); !s) return std::move(s).error();
  return Step::Continue;
}

StepResult run_assert(const SpecStatements&, const Value& statement, const Value& condition, RuleContext& ctx,
                      RoleTable&) {
  Eval v = expr::evaluate(ctx, condition);
  // Unlike require, a false assert fails planning with the text of its "error" member.
  if (!v) return std::move(v).error();
  if (expr::truthy(v.value())) return Step::Continue;
  Eval message = expr::evaluate_member(ctx, statement, "error");
  if (!message) return std::move(message).error();
  return expr::rule_error(expr::to_text(message.value()));
}

// Each list names the members a statement form accepts, its head name first.
constexpr std::string_view kRoleKeys[] = {"role", "codes", "types", "prefer", "required"};
constexpr std::string_view kRequireKeys[] = {"require"};
constexpr std::string_view kSetKeys[] = {"set", "value", "merge"};
constexpr std::string_view kAssertKeys[] = {"assert", "error"};

constexpr SpecStatement kSpecStatements[] = {
    {{"role", kRoleKeys}, run_role},
    {{"require", kRequireKeys}, run_require},
    {{"set", kSetKeys}, run_set},
    {{"assert", kAssertKeys}, run_assert},
};

}  // namespace

std::span<const SpecStatement> spec_statement_table() { return kSpecStatements; }

StepResult SpecStatements::execute(const Value& statement, RuleContext& ctx, RoleTable& roles) {
  const SpecStatement* s = expr::find_statement(spec_statement_table(), statement);
  // An unrecognized statement is a rule error that quotes the whole statement.
  if (s == nullptr) return expr::rule_error(kUnknownSpecStatement + json::to_json(statement));
  // The runner receives the head member's value: the role name, the require condition, the set
  // path or the assert condition.
  return s->run(*this, statement, *statement.find(s->form.name), ctx, roles);
}

}  // namespace kovi::plan
