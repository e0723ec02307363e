// The rule-pack reference (docs/rules.md) against the engine: every
// expression example evaluates as shown, every form, function and statement
// is shown in some example, and every registry table lists exactly what the
// engine knows (names both ways, with the argument counts, members and
// flags the tables state). The request and session examples run through the
// C functions in tests/abi/rules_reference_examples_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/converter.h"
#include "data/dp_kind.h"
#include "entity/entity_actions.h"
#include "expr/evaluate.h"
#include "expr/functions.h"
#include "expr/program.h"
#include "json/reader.h"
#include "json/writer.h"
#include "machine/machine_statements.h"
#include "plan/spec_statements.h"
#include "reference_doc.h"
#include "rules/definition_keys.h"
#include "rules/overrides/declarative_converter.h"
#include "rules/overrides/override_block.h"
#include "rules/property_types.h"
#include "rules/rule_schema.h"

namespace {

using kovi::json::Value;
namespace ref = kovi_test::reference;

using ref::at_line;
using ref::read_block;

TEST(RulesReference, EveryExpressionExampleGivesItsResult) {
  const std::string doc = ref::read_reference();
  ASSERT_FALSE(doc.empty()) << "docs/rules.md is missing";
  const std::vector<ref::Block> blocks = ref::blocks(doc);
  Value bindings, pack;
  int examples = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const ref::Block& b = blocks[i];
    if (b.kind == "unknown") {
      ADD_FAILURE() << at_line(b.line) << "a block that no test runs: ```" << b.info;
    } else if (b.kind == "heading") {
      if (std::stoi(b.text) <= 3) bindings = pack = Value();
    } else if (b.kind == "bindings") {
      bindings = read_block(b);
      EXPECT_TRUE(bindings.is_object()) << at_line(b.line) << "bindings must be an object";
    } else if (b.kind == "pack") {
      pack = read_block(b);
    } else if (b.kind == "result" || b.kind == "error") {
      ADD_FAILURE() << at_line(b.line) << "a " << b.kind << " without an expression before it";
    } else if (b.kind == "expression") {
      // The pack's function definitions go into the context, and the pack itself is bound as
      // "rules" only once a pack block has been read. Each member of the current bindings object
      // becomes a variable of the same name. Bindings and pack carry over from earlier blocks
      // until a heading resets them.
      const Value expr = read_block(b);
      if (i + 1 >= blocks.size() || (blocks[i + 1].kind != "result" && blocks[i + 1].kind != "error")) {
        ADD_FAILURE() << at_line(b.line) << "an expression without its result or error";
        continue;
      }
      const ref::Block& expected = blocks[++i];
      const Value& functions = pack.get("functions");
      kovi::expr::RuleContext ctx(&functions);
      if (!pack.is_null()) ctx.bind("rules", pack);
      for (const auto& m : bindings.members()) ctx.bind(m.key(), m.value);
      const auto r = kovi::expr::evaluate(ctx, expr);
      if (expected.kind == "result") {
        const Value want = read_block(expected);
        if (r.ok())
          EXPECT_EQ(kovi::json::to_json(r.value()), kovi::json::to_json(want)) << at_line(b.line) << b.text;
        else
          ADD_FAILURE() << at_line(b.line) << b.text << "  failed with: " << r.error().message;
      } else {
        std::string message = expected.text;
        // A fenced block's text ends in a newline, so one trailing newline is dropped before the
        // exact comparison with the error message. A message that itself ends in a newline would
        // need a second one in the block.
        if (!message.empty() && message.back() == '\n') message.pop_back();
        if (r.ok())
          ADD_FAILURE() << at_line(b.line) << b.text << "  gave " << kovi::json::to_json(r.value());
        else
          EXPECT_EQ(r.error().message, message) << at_line(b.line) << b.text;
      }
      // Each expression with an outcome counts here, whether it passed or not.
      ++examples;
    }
  }
  // One example at least per operation: a reference read wrongly finds
  // fewer.
  EXPECT_GE(examples, static_cast<int>(kovi::expr::special_form_table().size() + kovi::expr::all_functions().size()));
}

// The names of the operations an expression uses, however deep.
void operations_in(const Value& v, std::set<std::string, std::less<>>& out) {
  // Any object's string "op" is recorded. The recursion through both members and items reaches
  // nested arguments at any depth. A non-string "op" is not recorded, but its contents are still
  // searched.
  if (const Value* op = v.find("op"); op && op->is_string()) out.insert(std::string(op->as_string()));
  for (const auto& m : v.members()) operations_in(m.value, out);
  for (const Value& e : v.items()) operations_in(e, out);
}

// Every form and function is shown at work in some expression example.
TEST(RulesReference, EveryOperationHasAnExpressionExample) {
  std::set<std::string, std::less<>> exemplified;
  for (const ref::Block& b : ref::blocks(ref::read_reference())) {
    if (b.kind != "expression") continue;
    // A block that is not valid JSON adds no operations here.
    const auto r = kovi::json::read(b.text);
    if (r.ok()) operations_in(r.value, exemplified);
  }
  for (const auto& f : kovi::expr::special_form_table())
    EXPECT_TRUE(exemplified.count(std::string(f.name))) << "no expression example of the form " << f.name;
  for (const auto* f : kovi::expr::all_functions())
    EXPECT_TRUE(exemplified.count(std::string(f->name))) << "no expression example of the function " << f->name;
}

// The statement names a program holds: the member names of the objects
// that are elements of arrays, however deep.
void statements_in(const Value& v, std::set<std::string, std::less<>>& out) {
  // Every member name of an array element counts, then the element is searched in turn. Members of
  // objects that are not array elements are only descended into, never recorded. For example,
  // [{"if": x, "then": [{"let": y}]}] records "if", "then" and "let". The extra names do no harm
  // because the test only checks presence.
  for (const Value& e : v.items()) {
    for (const auto& m : e.members()) out.insert(std::string(m.key()));
    statements_in(e, out);
  }
  for (const auto& m : v.members()) statements_in(m.value, out);
}

// Every statement is shown at work in some request or session.
TEST(RulesReference, EveryStatementHasAnExample) {
  std::set<std::string, std::less<>> used;
  for (const ref::Block& b : ref::blocks(ref::read_reference())) {
    if (b.kind != "request" && b.kind != "session") continue;
    const auto r = kovi::json::read(b.text);
    if (r.ok()) statements_in(r.value, used);
  }
  // The names cover the runner's if, use and let, then every entry of the planning, action and
  // machine statement tables.
  std::vector<std::string_view> names = {kovi::expr::kIfStatement.name, kovi::expr::kUseStatement.name,
                                         kovi::expr::kLetStatement.name};
  for (const auto& e : kovi::plan::spec_statement_table()) names.push_back(e.form.name);
  for (const auto& e : kovi::entity::action_statement_table()) names.push_back(e.form.name);
  for (const auto& e : kovi::machine::machine_statement_table()) names.push_back(e.form.name);
  for (std::string_view n : names) EXPECT_TRUE(used.count(n)) << "no request or session shows the statement " << n;
}

// ---- registries ---------------------------------------------------------

// A registry as the engine knows it: each name with the texts its table's
// middle columns must hold ("" where a column states nothing checked).
struct Known {
  std::string name;
  // These are the expected texts of the cells between the name cell and the description cell, by
  // position. An empty text means that cell is not compared.
  std::vector<std::string> columns;
};

// Each name is wrapped in backticks and joined with ", ". So {"args", "default"} gives "`args`,
// `default`", and an empty span gives "".
std::string quoted_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view n : names) out += (out.empty() ? "`" : ", `") + std::string(n) + "`";
  return out;
}

// "2", "1 or 2", "3 to 5", "0 or more"; "—" for an operation without "args".
std::string arguments_text(kovi::expr::Arity a, bool reads_args) {
  if (!reads_args) return "—";
  if (a.max == kovi::expr::kAnyCount) return std::to_string(a.min) + " or more";
  if (a.min == a.max) return std::to_string(a.min);
  // For min 1, max 2 this gives "1 or 2" because max is min + 1. For min 3, max 5 it gives "3 to
  // 5".
  return std::to_string(a.min) + (a.max == a.min + 1 ? " or " : " to ") + std::to_string(a.max);
}

std::vector<Known> operations() {
  std::vector<Known> out;
  for (const auto& f : kovi::expr::special_form_table()) {
    // A special form's argument count is stated only if "args" is among its keys. Functions always
    // read "args", so their key list is prefixed with it and their count is always stated.
    const bool args = std::find(f.keys.begin(), f.keys.end(), "args") != f.keys.end();
    out.push_back({std::string(f.name), {quoted_list(f.keys), arguments_text(f.args, args)}});
  }
  for (const auto* f : kovi::expr::all_functions()) {
    std::vector<std::string_view> keys = {"args"};
    keys.insert(keys.end(), f->keys.begin(), f->keys.end());
    out.push_back({std::string(f->name), {quoted_list(keys), arguments_text(f->arity, true)}});
  }
  return out;
}

Known statement(const kovi::expr::StatementForm& form) {
  // The first middle cell holds the statement's keys. The second holds its operands, or "—" when
  // it has none.
  return {std::string(form.name), {quoted_list(form.keys), form.operands.empty() ? "—" : quoted_list(form.operands)}};
}

template <typename Table>
std::vector<Known> statements(Table table) {
  std::vector<Known> out;
  for (const auto& e : table) out.push_back(statement(e.form));
  return out;
}

// These registries have no middle cells, so only their names are compared, in both directions.
std::vector<Known> plain(std::span<const std::string_view> names) {
  std::vector<Known> out;
  for (std::string_view n : names) out.push_back({std::string(n), {}});
  return out;
}

std::vector<Known> sections() {
  auto schema = kovi::rules::rule_pack_schema();
  // EXPECT rather than ASSERT: gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(schema.ok());
  const Value& s = **schema;
  std::vector<Known> out;
  for (const auto& m : s.get("properties").members()) {
    bool required = false;
    // A property is required when any entry of the schema's "required" array equals its name. This
    // is a linear scan for each property.
    for (const Value& r : s.get("required").items()) required = required || r.as_string() == m.key();
    out.push_back({std::string(m.key()), {required ? "yes" : "no"}});
  }
  return out;
}

std::vector<Known> dp_kinds() {
  std::vector<Known> out;
  for (std::string_view n : kovi::data::enum_names(kovi::json::Tag<kovi::data::DpKind>{}).names)
    out.push_back({std::string(n), {}});
  return out;
}

std::vector<Known> converters() {
  std::vector<Known> out;
  for (auto group : {kovi::adapter::general_converters(), kovi::adapter::payload_converters()})
    for (const auto& c : group) out.push_back({std::string(c.name), {"", c.write ? "yes" : "no"}});
  return out;
}

// The registries, each with the middle columns its table carries (by
// position after the first; a column whose expected text is "" is not
// compared).
const std::vector<std::pair<std::string, std::function<std::vector<Known>()>>>& engine_registries() {
  namespace r = kovi::rules;
  // This is a function-local static, built on the first call and reused by later calls.
  static const std::vector<std::pair<std::string, std::function<std::vector<Known>()>>> all = {
      {"operations", operations},
      {"statements-runner",
       [] {
         return std::vector<Known>{statement(kovi::expr::kIfStatement), statement(kovi::expr::kUseStatement),
                                   statement(kovi::expr::kLetStatement)};
       }},
      {"statements-planning", [] { return statements(kovi::plan::spec_statement_table()); }},
      {"statements-actions", [] { return statements(kovi::entity::action_statement_table()); }},
      {"statements-machine", [] { return statements(kovi::machine::machine_statement_table()); }},
      {"sections", sections},
      {"entity-keys", [] { return plain(r::kEntityKeys); }},
      {"variant-keys", [] { return plain(r::kVariantKeys); }},
      {"layout-row-keys", [] { return plain(r::kLayoutRowKeys); }},
      {"state-keys", [] { return plain(r::kStateKeys); }},
      {"cover-keys", [] { return plain(r::kCoverKeys); }},
      {"platform-keys", [] { return plain(r::kPlatformKeys); }},
      {"unused-keys", [] { return plain(r::kUnusedKeys); }},
      {"unused-variant-keys", [] { return plain(r::kUnusedVariantKeys); }},
      {"function-keys", [] { return plain(r::kFunctionKeys); }},
      {"dp-kinds", dp_kinds},
      {"property-types", [] { return plain(r::kPropertyTypes); }},
      {"override-keys", [] { return plain(kovi::overrides::kBlockKeys); }},
      {"converter-keys", [] { return plain(kovi::overrides::kConverterKeys); }},
      {"declaration-keys", [] { return plain(kovi::overrides::kDeclarationKeys); }},
      {"converters", converters},
  };
  return all;
}

TEST(RulesReference, RegistriesListWhatTheEngineKnows) {
  const std::string doc = ref::read_reference();
  ASSERT_FALSE(doc.empty()) << "docs/rules.md is missing";
  // This maps each registry name marked in the reference to its table rows.
  const auto tables = ref::registries(doc);
  std::set<std::string, std::less<>> expected_names;
  for (const auto& [registry, known] : engine_registries()) {
    expected_names.insert(registry);
    auto t = tables.find(registry);
    if (t == tables.end()) {
      ADD_FAILURE() << "docs/rules.md has no table marked <!-- registry: " << registry << " -->";
      continue;
    }
    // Each backticked name in a row's first cell maps to that row, so one row may document several
    // names. A name appearing in two rows is reported once for each repeat.
    std::map<std::string, const ref::Row*, std::less<>> documented;
    for (const ref::Row& row : t->second) {
      // Fewer than two cells cannot hold both the names and the description, so the row is not
      // examined further.
      if (row.cells.size() < 2) {
        ADD_FAILURE() << at_line(row.line) << registry << ": a row needs names and a description";
        continue;
      }
      const std::vector<std::string> names = ref::quoted_names(row.cells.front());
      EXPECT_FALSE(names.empty()) << at_line(row.line) << registry << ": a row without a name in backticks";
      // The last cell is taken as the description, whatever the number of middle cells.
      EXPECT_FALSE(row.cells.back().empty()) << at_line(row.line) << registry << ": a row without a description";
      for (const std::string& n : names)
        if (!documented.emplace(n, &row).second)
          ADD_FAILURE() << at_line(row.line) << registry << ": `" << n << "` is listed twice";
    }
    std::set<std::string, std::less<>> engine;
    for (const Known& k : known()) {
      engine.insert(k.name);
      auto d = documented.find(k.name);
      if (d == documented.end()) {
        ADD_FAILURE() << "registry " << registry << ": the engine knows `" << k.name << "`, the reference does not";
        continue;
      }
      const ref::Row& row = *d->second;
      // Known::columns[c] is compared with cell c + 1, because cell 0 holds the names. Messages
      // number columns from 1, hence c + 2. The guard also keeps the description cell out of the
      // comparison. A row with 3 cells (names, keys, description) can only check c = 0; c = 1
      // needs 4 cells.
      for (std::size_t c = 0; c < k.columns.size(); ++c) {
        if (k.columns[c].empty()) continue;
        if (c + 2 >= row.cells.size()) {
          ADD_FAILURE() << at_line(row.line) << registry << ": `" << k.name << "` lacks column " << c + 2;
          continue;
        }
        EXPECT_EQ(row.cells[c + 1], k.columns[c]) << at_line(row.line) << registry << ": `" << k.name
                                                   << "`, column " << c + 2;
      }
    }
    // This is the reverse direction: names the reference documents that no engine entry produced.
    for (const auto& [name, row] : documented)
      if (!engine.count(name))
        ADD_FAILURE() << at_line(row->line) << "registry " << registry << ": the reference lists `" << name
                      << "`, the engine does not know it";
  }
  // These are tables marked with a registry name that the engine list lacks. The line of a table's
  // first row is given when it has any rows.
  for (const auto& [name, rows] : tables)
    if (!expected_names.count(name))
      ADD_FAILURE() << (rows.empty() ? std::string() : at_line(rows.front().line)) << "unknown registry " << name;
}

// The description texts a DP kind's table row gives must be the texts a
// device description may use for that kind.
TEST(RulesReference, DescriptionTypeTextsNameTheirKind) {
  const auto tables = ref::registries(ref::read_reference());
  auto t = tables.find("dp-kinds");
  ASSERT_NE(t, tables.end());
  // Cell 0 of each dp-kinds row must name exactly one kind, and cell 1 the description texts.
  // Every such text must parse back to that kind, so a text listed under the wrong kind fails.
  for (const ref::Row& row : t->second) {
    ASSERT_GE(row.cells.size(), 3u) << at_line(row.line);
    const std::vector<std::string> kind = ref::quoted_names(row.cells[0]);
    ASSERT_EQ(kind.size(), 1u) << at_line(row.line);
    const std::vector<std::string> texts = ref::quoted_names(row.cells[1]);
    EXPECT_FALSE(texts.empty()) << at_line(row.line);
    for (const std::string& text : texts) {
      const auto parsed = kovi::data::parse_kind(text);
      EXPECT_TRUE(parsed && kovi::data::kind_name(*parsed) == kind.front())
          << at_line(row.line) << "`" << text << "` does not read as " << kind.front();
    }
  }
}

}  // namespace
