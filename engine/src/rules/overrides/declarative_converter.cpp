#include "rules/overrides/declarative_converter.h"

#include <algorithm>
#include <vector>

#include "expr/program.h"
#include "expr/rule_error.h"
#include "machine/machine_statements.h"
#include "rules/property_types.h"

namespace kovi::overrides {

namespace {

using json::Value;

using rules::kChoiceTypes;
using rules::kPropertyTypes;
constexpr std::string_view kNumberBounds[] = {"min", "max", "step"};
constexpr std::string_view kTextKeys[] = {"label", "class", "category", "unit", "series", "role"};
constexpr std::string_view kCategories[] = {"config", "diagnostic"};
constexpr std::string_view kSeries[] = {"gauge", "counter"};

// Options are strings, none repeated.
Check check_options(const Value& options) {
  if (!options.is_array()) return "options need array of strings";
  for (const Value& o : options.items())
    if (!o.is_string()) return "options need array of strings";
  const auto items = options.items();
  if (items.size() <= 16) {
    for (std::size_t i = 1; i < items.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (items[i].as_string() == items[j].as_string()) return "duplicate options";
    return std::nullopt;
  }
  std::vector<std::string_view> sorted;
  sorted.reserve(items.size());
  for (const Value& o : items) sorted.push_back(o.as_string());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return "duplicate options";
  return std::nullopt;
}

Check check_declaration(const Value& decl) {
  // A declaration becomes a property record of the descriptor, so it has
  // to be an object like every other property record.
  if (!decl.is_object()) return "property declaration must be object";
  if (auto failure = unknown_key(decl, kDeclarationKeys)) return failure;

  const Value* type = decl.find("type");
  if (type && !string_in(*type, kPropertyTypes)) return "invalid property type";
  if (const Value* options = decl.find("options")) {
    if (auto failure = check_options(*options)) return failure;
  } else if (type && one_of(type->as_string(), kChoiceTypes)) {
    return "select/event needs options";
  }
  for (std::string_view key : kNumberBounds) {
    const Value* v = decl.find(key);
    if (!v) continue;
    if (!v->is_number()) return concat(key, " needs number");
    if (key == "step" && !(v->as_double() > 0)) return "step must be positive";
  }
  for (std::string_view key : kTextKeys) {
    const Value* v = decl.find(key);
    if (v && !string_or_null(*v)) return concat("property ", key, ": needs string or null");
  }
  if (const Value* v = decl.find("category"); v && v->is_string() && !one_of(v->as_string(), kCategories))
    return "invalid category";
  if (const Value* v = decl.find("series"); v && v->is_string() && !one_of(v->as_string(), kSeries))
    return "invalid series";
  const Value* rw = decl.find("rw");
  if (rw && !rw->is_bool()) return "rw needs bool";
  // A writable property needs a write program, but another layer of the
  // override (the product's, the device's, the host's) may bring it:
  // driver creation checks that on the merged converter.
  return std::nullopt;
}

// A delay written as a literal that the runner would refuse every time.
// Computed delays are checked when they run.
bool refused_literal_delay(const Value& after) noexcept {
  if (after.is_object() && after.get("op").is_string()) return false;
  return !machine::valid_timer_delay(after);
}

bool is_send_pair(const Value& send) noexcept {
  return send.is_object() && send.size() == 2 && send.find("code") && send.find("value");
}

// Converter programs recognise a statement by its first member in this
// order: the runner's "if", the machine statements, the runner's "let".
// "$use" needs a rule pack's templates, which converter programs cannot
// reach, so it is no statement here.
const expr::StatementForm* form_of(const Value& statement) noexcept {
  if (statement.find(expr::kIfStatement.name)) return &expr::kIfStatement;
  if (const machine::MachineStatement* m = expr::find_statement(machine::machine_statement_table(), statement))
    return &m->form;
  if (statement.find(expr::kLetStatement.name)) return &expr::kLetStatement;
  return nullptr;
}

// The static rule of a machine statement, by its name.
Check check_machine_statement(std::string_view name, const Value& statement, const Value& props) {
  if (name == "set") {
    if (!machine::assigns_state(statement.get("set"))) return machine::kStateOnly;
  } else if (name == "emit") {
    if (!props.find(statement.get("emit").as_string())) return "emit: unknown property";
  } else if (name == "timer") {
    if (const Value* after = statement.find("after"); after && refused_literal_delay(*after))
      return "invalid timer delay";
  } else if (name == "send") {
    if (!is_send_pair(statement.get("send"))) return "send needs code and value";
  }
  return std::nullopt;
}

}  // namespace

Check validate_program(const Value& program, const Value& props, std::uint32_t level, bool reset) {
  if (level >= expr::kMaxProgramLevel) return expr::kNestingLimit;
  if (program.is_null()) return std::nullopt;
  if (!program.is_array()) return expr::kNotAProgram;
  for (const Value& statement : program.items()) {
    if (!statement.is_object()) return "statement must be object";
    if (reset && (statement.find("emit") || statement.find("timer") || statement.find("send")))
      return "reset programs can only assign state";
    const expr::StatementForm* form = form_of(statement);
    if (!form) return machine::kUnknownStatement;
    if (auto failure = unknown_key(statement, form->keys)) return failure;
    if (form == &expr::kIfStatement) {
      if (auto failure = validate_program(statement.get("then"), props, level + 1, reset)) return failure;
      if (auto failure = validate_program(statement.get("else"), props, level + 1, reset)) return failure;
    } else if (form != &expr::kLetStatement) {
      if (auto failure = check_machine_statement(form->name, statement, props)) return failure;
    }
  }
  return std::nullopt;
}

Check validate_converter(const Value& converter, const Value& /*rule_pack*/) {
  const Value* props = converter.find("props");
  if (!converter.is_object() || !props || !props->is_object()) return "declarative converter and props must be objects";
  const Value* write = converter.find("write");
  if (write && !write->is_object()) return "write must be object";
  for (const json::Member& m : props->members())
    if (auto failure = check_declaration(m.value)) return failure;
  if (auto failure = validate_program(converter.get("update"), *props, 0, false)) return failure;
  if (auto failure = validate_program(converter.get("timer"), *props, 0, false)) return failure;
  if (auto failure = validate_program(converter.get("reset"), *props, 0, true)) return failure;
  if (write) {
    for (const json::Member& m : write->members()) {
      if (!props->find(m.key())) return concat("write: unknown property ", m.key());
      if (auto failure = validate_program(m.value, *props, 0, false)) return failure;
    }
  }
  return std::nullopt;
}

}  // namespace kovi::overrides
