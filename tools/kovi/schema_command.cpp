// kovi schema: a JSON Schema for rule packs, for editors. It is the schema
// the engine checks every pack against, made to say more: a description on
// every section, definition key, operation and statement (the words of the
// rule-pack reference, which the tool carries), the programs and
// expressions inside entities (so that a misspelt member or an operation's
// wrong member count is underlined), and the names the engine knows (DP
// kinds, property types, operations) offered for completion.
// packs/rule-pack.schema.json is this command's output.
#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "data/dp_kind.h"
#include "entity/entity_actions.h"
#include "expr/evaluate.h"
#include "expr/functions.h"
#include "expr/program.h"
#include "json/reader.h"
#include "plan/spec_statements.h"
#include "rules/definition_keys.h"
#include "rules/property_types.h"
#include "rules/rule_schema.h"
#include "rules_reference.h"

namespace kovi_cli {

namespace {

using kovi::json::Value;

// What the carried schema leaves open, described for editors. "$defs"
// here are added to the carried ones; "entity" members replace the carried
// member schemas of an entity definition (they accept what the carried
// ones accept).
constexpr std::string_view kExtension = R"json({
  "$defs": {
    "use": {
      "type": "object", "required": ["$use"], "additionalProperties": false,
      "properties": {"$use": {"type": "string", "description": "The template of that name from \"templates\", in place of this value."}}
    },
    "expression": {
      "if": {"type": "object", "required": ["op"]}, "then": {"$ref": "#/$defs/operation"},
      "else": {"if": {"type": "object", "required": ["$use"]}, "then": {"$ref": "#/$defs/use"}}
    },
    "operation": {"type": "object", "required": ["op"]},
    "variants": {"if": {"type": "object"}, "then": {"$ref": "#/$defs/use"},
                 "else": {"type": "array", "items": {"$ref": "#/$defs/variant"}}},
    "variant": {"if": {"type": "object", "required": ["$use"]}, "then": {"$ref": "#/$defs/use"},
                "else": {"$ref": "#/$defs/variant_object"}},
    "variant_object": {"type": "object", "additionalProperties": false},
    "planning_program": {"if": {"type": "object"}, "then": {"$ref": "#/$defs/use"},
                         "else": {"type": ["array", "null"], "items": {"$ref": "#/$defs/planning_statement"}}},
    "action_program": {"if": {"type": "object"}, "then": {"$ref": "#/$defs/use"},
                       "else": {"type": ["array", "null"], "items": {"$ref": "#/$defs/action_statement"}}},
    "planning_statement": {"type": "object"},
    "action_statement": {"type": "object"},
    "state": {"if": {"type": "object", "required": ["$use"]}, "then": {"$ref": "#/$defs/use"},
              "else": {"$ref": "#/$defs/state_object"}},
    "state_object": {"type": "object", "additionalProperties": false},
    "layout": {"if": {"type": "object"}, "then": {"$ref": "#/$defs/use"},
               "else": {"type": "array", "items": {"$ref": "#/$defs/layout_row"}}},
    "layout_row": {"if": {"type": "object", "required": ["$use"]}, "then": {"$ref": "#/$defs/use"},
                   "else": {"$ref": "#/$defs/layout_row_object"}},
    "layout_row_object": {"type": "object", "additionalProperties": false},
    "actions": {"if": {"type": "object", "required": ["$use"]}, "then": {"$ref": "#/$defs/use"},
                "else": {"type": "object", "additionalProperties": {"$ref": "#/$defs/action_program"}}},
    "property_type": {"if": {"type": "string"}, "then": {}, "else": {"$ref": "#/$defs/expression"}},
    "dp_kind": {},
    "dp_kinds": {"if": {"type": "string"}, "then": {"$ref": "#/$defs/dp_kind"},
                 "else": {"if": {"type": "array"}, "then": {"items": {"if": {"type": "string"}, "then": {"$ref": "#/$defs/dp_kind"}}},
                          "else": {"$ref": "#/$defs/expression"}}}
  }
})json";

// The description members of a schema for a Markdown text.
void describe(Value& schema, std::string_view markdown) {
  if (markdown.empty() || !schema.is_object()) return;
  schema.set("description", Value(plain_text(markdown)));
  schema.set("markdownDescription", Value(std::string(markdown)));
}

const std::vector<ReferenceEntry>& registry(const ReferenceRegistries& r, std::string_view name) {
  static const std::vector<ReferenceEntry> none;
  auto it = r.find(name);
  return it == r.end() ? none : it->second;
}

std::string_view description_of(const std::vector<ReferenceEntry>& entries, std::string_view name) {
  for (const ReferenceEntry& e : entries)
    if (e.name == name) return e.description;
  return {};
}

Value strings(std::span<const std::string_view> names) {
  Value out = Value::array();
  for (std::string_view n : names) out.push_back(Value(std::string(n)));
  return out;
}

// `object_schema` allows exactly `keys`, each described from the registry
// (an existing member schema is kept; a new one accepts anything).
void close_with(Value& object_schema, std::span<const std::string_view> keys, const std::vector<ReferenceEntry>& words,
                bool closed = true) {
  Value& properties = object_schema.slot("properties");
  if (!properties.is_object()) properties = Value::object();
  for (std::string_view k : keys) {
    Value& member = properties.slot(k);
    if (!member.is_object()) member = Value::object();
    describe(member, description_of(words, k));
  }
  if (closed) object_schema.set("additionalProperties", Value(false));
}

// A schema that is the first of `names` in a statement, for the statement
// of that name.
Value statement_chain(std::span<const kovi::expr::StatementForm* const> forms, const ReferenceRegistries& r,
                      std::string_view registry_of_set) {
  // Built from the last form back, so that each "else" holds the forms
  // after it: a statement is the first form whose name it has.
  Value chain(false);
  for (std::size_t i = forms.size(); i-- > 0;) {
    const kovi::expr::StatementForm& f = *forms[i];
    const bool runner = f.name == "if" || f.name == "$use" || f.name == "let";
    const std::vector<ReferenceEntry>& words = registry(r, runner ? "statements-runner" : registry_of_set);
    Value then = Value::object();
    close_with(then, f.keys, {});
    describe(then.slot("properties").slot(f.name), description_of(words, f.name));
    if (!f.operands.empty()) {
      Value& operands = then.slot("properties").slot(f.name);
      Value object = Value::object();
      object.set("type", Value("object"));
      close_with(object, f.operands, {});
      for (std::string_view k : f.operands) object.slot("properties").slot(k).set("$ref", Value("#/$defs/expression"));
      // An object of operands, or an expression that computes one.
      operands.slot("if").set("required", strings(std::vector<std::string_view>{"op"}));
      operands.slot("then").set("$ref", Value("#/$defs/operation"));
      operands.set("else", std::move(object));
    }
    Value step = Value::object();
    Value condition = Value::object();
    condition.set("required", strings(std::span<const std::string_view>(&f.name, 1)));
    step.set("if", std::move(condition));
    step.set("then", std::move(then));
    step.set("else", std::move(chain));
    chain = std::move(step);
  }
  return chain;
}

// The statement schema of a set: every statement key offered with its
// words, and the chain that holds each statement to its own keys.
Value statement_schema(std::span<const kovi::expr::StatementForm* const> forms, const ReferenceRegistries& r,
                       std::string_view registry_of_set) {
  Value s = Value::object();
  s.set("type", Value("object"));
  Value& properties = s.slot("properties");
  properties = Value::object();
  for (const kovi::expr::StatementForm* f : forms) {
    const bool runner = f->name == "if" || f->name == "$use" || f->name == "let";
    for (std::string_view k : f->keys) {
      Value& member = properties.slot(k);
      if (!member.is_object()) member = Value::object();
      if (k == f->name) describe(member, description_of(registry(r, runner ? "statements-runner" : registry_of_set), k));
    }
  }
  for (std::string_view program_key : {"then", "else"}) properties.slot(program_key) = Value::object();
  // Members that hold an expression.
  for (std::string_view k : {"if", "require", "assert", "value", "codes", "fail"})
    if (Value* member = properties.find(k)) member->set("$ref", Value("#/$defs/expression"));
  Value all = Value::array();
  all.push_back(statement_chain(forms, r, registry_of_set));
  s.set("allOf", std::move(all));
  return s;
}

// A choice of names, each with the reference's words: "enum" for checking,
// and the descriptions editors show beside each name.
Value enumeration(std::span<const std::string_view> names, const std::vector<ReferenceEntry>& words) {
  Value out = Value::object();
  Value plain = Value::array(), markdown = Value::array();
  for (std::string_view n : names) {
    const std::string_view d = description_of(words, n);
    plain.push_back(Value(plain_text(d)));
    markdown.push_back(Value(std::string(d)));
  }
  out.set("enum", strings(names));
  out.set("enumDescriptions", std::move(plain));
  out.set("markdownEnumDescriptions", std::move(markdown));
  return out;
}

// The operation schema: "op" offers every operation with its words; each
// operation is held to the members it reads and its argument count.
Value operation_schema(const ReferenceRegistries& r) {
  std::vector<std::string_view> names;
  Value rules = Value::array();
  auto add = [&](std::string_view name, std::span<const std::string_view> keys, kovi::expr::Arity args,
                 bool reads_args) {
    names.push_back(name);
    Value then = Value::object();
    std::vector<std::string_view> members = {"op"};
    members.insert(members.end(), keys.begin(), keys.end());
    if (reads_args && std::find(members.begin(), members.end(), "args") == members.end()) members.push_back("args");
    close_with(then, members, {});
    if (reads_args) {
      Value& a = then.slot("properties").slot("args");
      a.set("type", Value("array"));
      a.set("minItems", Value(static_cast<std::uint64_t>(args.min)));
      if (args.max != kovi::expr::kAnyCount) a.set("maxItems", Value(static_cast<std::uint64_t>(args.max)));
      a.slot("items").set("$ref", Value("#/$defs/expression"));
    }
    Value rule = Value::object();
    rule.slot("if").slot("properties").slot("op").set("const", Value(std::string(name)));
    rule.set("then", std::move(then));
    rules.push_back(std::move(rule));
  };
  for (const kovi::expr::SpecialForm& f : kovi::expr::special_form_table())
    add(f.name, f.keys, f.args, f.args.max != 0 && f.name != "call");
  for (const kovi::expr::FunctionEntry* f : kovi::expr::all_functions()) add(f->name, f->keys, f->arity, true);
  Value op = Value::object();
  op.set("type", Value("object"));
  op.set("required", strings(std::vector<std::string_view>{"op"}));
  op.slot("properties").slot("op") = enumeration(names, registry(r, "operations"));
  op.set("allOf", std::move(rules));
  return op;
}

}  // namespace

Value rule_pack_editor_schema() {
  const ReferenceRegistries r = reference_registries(rules_reference());
  Value schema = *kovi::rules::rule_pack_schema().value();
  kovi::json::deep_merge(schema, kovi::json::read(kExtension).value);
  schema.set("title", Value("kovi rule pack, format version 1"));
  describe(schema, "A rule pack: what the engine knows of devices. See the rule-pack reference (`rules.md`).");
  // Every "$defs" member exists by now (the extension brings the new
  // ones), so references into them stay valid while members are filled.
  Value& defs = schema.slot("$defs");
  for (kovi::json::Member& m : schema.slot("properties").members())
    describe(m.value, description_of(registry(r, "sections"), m.key()));
  close_with(schema.slot("properties").slot("platforms").slot("additionalProperties"), kovi::rules::kPlatformKeys,
             registry(r, "platform-keys"));
  close_with(schema.slot("properties").slot("unused"), kovi::rules::kUnusedKeys, registry(r, "unused-keys"));
  close_with(defs.slot("unused"), kovi::rules::kUnusedVariantKeys, registry(r, "unused-variant-keys"));
  close_with(defs.slot("function"), kovi::rules::kFunctionKeys, registry(r, "function-keys"));
  close_with(defs.slot("cover"), kovi::rules::kCoverKeys, registry(r, "cover-keys"));

  // Entities: the programs and expressions inside.
  Value& entity = defs.slot("entity");
  close_with(entity, kovi::rules::kEntityKeys, registry(r, "entity-keys"));
  Value& e = entity.slot("properties");
  auto ref = [](Value& member, std::string_view target) { member.set("$ref", Value("#/$defs/" + std::string(target))); };
  ref(e.slot("variants"), "variants");
  ref(e.slot("finish"), "planning_program");
  ref(e.slot("hazard"), "expression");
  ref(e.slot("state"), "state");
  ref(e.slot("layout"), "layout");
  ref(e.slot("actions"), "actions");
  e.slot("actions").erase("type");

  close_with(defs.slot("variant_object"), kovi::rules::kVariantKeys, registry(r, "variant-keys"));
  Value& v = defs.slot("variant_object").slot("properties");
  ref(v.slot("when"), "expression");
  ref(v.slot("each"), "expression");
  ref(v.slot("variants"), "variants");
  ref(v.slot("steps"), "planning_program");
  v.slot("as").set("type", Value("string"));

  close_with(defs.slot("state_object"), kovi::rules::kStateKeys, registry(r, "state-keys"));
  for (std::string_view section : kovi::rules::kStateKeys) {
    Value& s = defs.slot("state_object").slot("properties").slot(section);
    s.set("type", Value("object"));
    s.slot("additionalProperties").set("$ref", Value("#/$defs/expression"));
  }

  close_with(defs.slot("layout_row_object"), kovi::rules::kLayoutRowKeys, registry(r, "layout-row-keys"));
  Value& row = defs.slot("layout_row_object").slot("properties");
  for (std::string_view k : {"when", "name", "read", "write", "writable", "grouped"}) ref(row.slot(k), "expression");
  row.slot("definition").slot("properties").slot("type").set("$ref", Value("#/$defs/property_type"));
  row.slot("assume").set("type", Value("object"));

  // Names the engine knows.
  defs.slot("dp_kind") = enumeration(kovi::data::enum_names(kovi::json::Tag<kovi::data::DpKind>{}).names,
                                     registry(r, "dp-kinds"));
  defs.slot("property_type").slot("then") = enumeration(kovi::rules::kPropertyTypes, registry(r, "property-types"));

  // Statements and operations.
  std::vector<const kovi::expr::StatementForm*> planning = {&kovi::expr::kIfStatement, &kovi::expr::kUseStatement,
                                                           &kovi::expr::kLetStatement};
  for (const auto& s : kovi::plan::spec_statement_table()) planning.push_back(&s.form);
  std::vector<const kovi::expr::StatementForm*> actions = {&kovi::expr::kIfStatement, &kovi::expr::kUseStatement,
                                                          &kovi::expr::kLetStatement};
  for (const auto& s : kovi::entity::action_statement_table()) actions.push_back(&s.form);
  defs.slot("planning_statement") = statement_schema(planning, r, "statements-planning");
  defs.slot("action_statement") = statement_schema(actions, r, "statements-actions");
  for (std::string_view program : {"then", "else"}) {
    defs.slot("planning_statement").slot("properties").slot(program).set("$ref", Value("#/$defs/planning_program"));
    defs.slot("action_statement").slot("properties").slot(program).set("$ref", Value("#/$defs/action_program"));
  }
  defs.slot("planning_statement").slot("properties").slot("types").set("$ref", Value("#/$defs/dp_kinds"));
  defs.slot("operation") = operation_schema(r);
  return schema;
}

int schema(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {}, {});
  if (!flags || !need(*flags, {})) return kMisused;
  std::cout << pretty(rule_pack_editor_schema()) << '\n';
  return kOk;
}

}  // namespace kovi_cli
