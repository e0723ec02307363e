/*
 * Looks for mistakes the schema cannot express in a rule pack and returns them as findings (path
 * and message) instead of failing. These include unknown members, statements, operations,
 * functions, templates, property types and DP kinds, usually with a nearest-name hint. They also
 * include wrong argument counts, roles used but defined by no variant, cover members naming roles,
 * and writable converter properties without a write program. Checker::run walks the sections in a
 * fixed order, and per entity it fills an EntityFacts through facts_ while reading variants,
 * programs, state, layout, actions and cover, comparing uses with definitions once the entity is
 * done. Templates referenced by {"$use": name} are read in place once per entity, and find() drops
 * a path and message pair already reported.
 */
#include "rules/strict_check.h"

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dp_kind.h"
#include "entity/entity_actions.h"
#include "expr/evaluate.h"
#include "expr/functions.h"
#include "expr/program.h"
#include "plan/resolve_use.h"
#include "plan/spec_statements.h"
#include "platform/nearest_name.h"
#include "rules/definition_keys.h"
#include "rules/property_types.h"

namespace kovi::rules {

using json::Value;

namespace {

// The statements a program may hold besides the runner's own.
enum class Statements { Planning, Actions };

// Bounds the recursion of the readers that take a depth; anything deeper is skipped without a
// finding. Expressions restart at zero inside each statement member, so program nesting and
// expression nesting are counted separately.
constexpr int kDepthLimit = 128;

// "entities" and "lamp" give "entities.lamp"; an empty path gives the key alone.
std::string member_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
// "layout" and 2 give "layout[2]".
std::string element_path(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// Pluralises by count: 1 gives "1 argument", 0 or 3 give "0 arguments" and "3 arguments".
std::string counted(std::size_t n, std::string_view thing) {
  return std::to_string(n) + " " + std::string(thing) + (n == 1 ? "" : "s");
}

// How many arguments an operation takes: from `min` to `max` (kAny: no
// upper bound).
struct Takes {
  // The largest std::size_t, so admits() needs no special case for an open upper bound.
  static constexpr std::size_t kAny = static_cast<std::size_t>(-1);
  std::size_t min, max;
  Takes(std::size_t n) : min(n), max(n) {}
  // expr::kAnyCount is mapped to kAny so both arity sources are read the same way.
  Takes(expr::Arity a) : min(a.min), max(a.max == expr::kAnyCount ? kAny : a.max) {}
  bool admits(std::size_t n) const { return n >= min && n <= max; }
  // "2 arguments", "1 or 2 arguments", "at least 1 argument".
  std::string text() const {
    if (max == kAny) return "at least " + counted(min, "argument");
    if (min == max) return counted(min, "argument");
    // A range of width one reads "1 or 2 arguments" and a wider one "1 to 3 arguments"; only the
    // upper count is pluralised.
    return std::to_string(min) + (max == min + 1 ? " or " : " to ") + counted(max, "argument");
  }
};

// The texts of a value that is a text or a list of texts; nothing for
// anything else (an expression, say, that only planning can compute).
std::vector<std::string_view> literal_texts(const Value& v) {
  std::vector<std::string_view> out;
  if (v.is_string()) out.push_back(v.as_string());
  // Only the text elements of a list are kept, so positions in the result count texts, not array
  // elements.
  for (const Value& e : v.items())
    if (e.is_string()) out.push_back(e.as_string());
  return out;
}

// Every text anywhere in `v`, into `out`.
void collect_texts(const Value& v, std::set<std::string, std::less<>>& out, int depth = 0) {
  // Only values are collected, not member names, from arrays and objects at any depth up to the
  // limit.
  if (depth > kDepthLimit) return;
  if (v.is_string()) out.emplace(v.as_string());
  for (const Value& e : v.items()) collect_texts(e, out, depth + 1);
  for (const json::Member& m : v.members()) collect_texts(m.value, out, depth + 1);
}

// What a strict reading learns of one entity while it reads it, to compare
// what the entity uses with what its variants define.
struct EntityFacts {
  std::set<std::string, std::less<>> roles;  // roles its variants define
  bool computed_roles = false;               // a role statement names its role by an expression
  std::set<std::string, std::less<>> codes;  // DP codes its variants may select
  struct Use {
    std::string role;
    std::string path;
  };
  std::vector<Use> uses;  // roles its rows, state, actions and programs use
  struct CoverCode {
    std::string code;
    std::string member;  // "position", "target", ...
    std::string path;
  };
  std::vector<CoverCode> cover;  // the texts of its cover definition
};

class Checker {
 public:
  // Holds a reference: the pack must outlive the Checker.
  explicit Checker(const Value& pack) : pack_(pack) {}

  std::vector<Finding> run() {
    // Platforms come first, then each entity, the shared layout, unused, functions, and the
    // converter writes last; findings keep this order.
    platforms();
    for (const json::Member& e : pack_.get("entities").members())
      entity(e.key(), e.value, member_path("entities", e.key()));
    for (const json::Member& m : pack_.get("layout_common").members())
      expression(m.value, member_path("layout_common", m.key()), 0);
    const Value& unused = pack_.get("unused");
    // The "unused" section and each of its variants are read outside any entity, so facts_ is null
    // and role uses found there are not recorded.
    members(unused, kUnusedKeys, "unused", "the \"unused\" section");
    const Value& unused_variants = unused.get("variants");
    for (std::size_t i = 0; i < unused_variants.size(); ++i) {
      const std::string path = element_path("unused.variants", i);
      members(unused_variants[i], kUnusedVariantKeys, path, "an unused-DP variant");
      expression(unused_variants[i].get("when"), member_path(path, "when"), 0);
      program(unused_variants[i].get("steps"), member_path(path, "steps"), Statements::Planning, 0);
    }
    for (const json::Member& f : pack_.get("functions").members()) {
      const std::string path = member_path("functions", f.key());
      members(f.value, kFunctionKeys, path, "a function");
      expression(f.value.get("body"), member_path(path, "body"), 0);
    }
    converter_writes();
    // Findings are moved out, so run is meant to be called once per Checker.
    return std::move(findings_);
  }

 private:
  // Deduplication is on path and message together: the same path with a different message is still
  // reported.
  void find(const std::string& path, std::string message) {
    // A template read for several entities reports its own problems once.
    if (reported_.emplace(path, message).second) findings_.push_back({path, std::move(message)});
  }

  // Every member of `object` that `allowed` lacks, as a misspelling.
  void members(const Value& object, std::span<const std::string_view> allowed, const std::string& path,
               std::string_view what) {
    for (const json::Member& m : object.members()) {
      bool known = false;
      // A linear scan; the allowed lists are short.
      for (std::string_view k : allowed) known = known || k == m.key();
      if (!known)
        find(member_path(path, m.key()),
             std::string(what) + " has no member " + quoted(m.key()) + did_you_mean(m.key(), allowed));
    }
  }

  // ---- the pack's sections ------------------------------------------------

  void platforms() {
    const Value& entities = pack_.get("entities");
    // Entity names collected only to suggest the nearest one for a platform without an entity.
    std::vector<std::string_view> names;
    for (const json::Member& e : entities.members()) names.push_back(e.key());
    for (const json::Member& p : pack_.get("platforms").members()) {
      const std::string path = member_path("platforms", p.key());
      members(p.value, kPlatformKeys, path, "a platform");
      if (entities.find(p.key()) == nullptr)
        find(path, "platform " + quoted(p.key()) + " has no entity definition" + did_you_mean(p.key(), names));
    }
  }

  // A declared converter property the host may write needs a write
  // program; creation checks the merged override, but no layer of this
  // pack brings one.
  void converter_writes() {
    // First gathers write programs from every override block, so a write in one block satisfies a
    // property declared in another.
    std::set<std::string_view> written;
    const Value& blocks = pack_.get("overrides");
    for (const json::Member& b : blocks.members())
      for (const json::Member& w : b.value.get("converters").get("declarative").get("write").members())
        written.insert(w.key());
    for (const json::Member& b : blocks.members()) {
      const std::string path = member_path(member_path("overrides", b.key()), "converters.declarative.props");
      for (const json::Member& p : b.value.get("converters").get("declarative").get("props").members()) {
        const Value& rw = p.value.get("rw");
        // A property counts as writable when "rw" is true or its type is "trigger".
        const bool writable = (rw.is_bool() && rw.as_bool()) || p.value.get("type").as_string() == "trigger";
        if (writable && written.count(p.key()) == 0)
          find(member_path(path, p.key()),
               "writable property " + quoted(p.key()) + " has no write program in any override block of the pack");
      }
    }
  }

  // ---- templates ------------------------------------------------------------

  // A value that may be {"$use": name}: the template it names, read by
  // `read` under its own path once per entity (an entity's facts include
  // what its templates define); false when it is no reference.
  template <typename Read>
  bool template_use(const Value& v, const std::string& path, Read read) {
    // Only an object whose "$use" is a text is a reference; anything else is read as the thing
    // itself by the caller.
    const Value* use = v.is_object() ? v.find("$use") : nullptr;
    if (use == nullptr || !use->is_string()) return false;
    const std::string name(use->as_string());
    const Value& templates = pack_.get("templates");
    const Value* body = templates.find(name);
    // A missing template is reported and still returns true, so the caller does not read the
    // reference object as a definition.
    if (body == nullptr) {
      std::vector<std::string_view> names;
      for (const json::Member& t : templates.members()) names.push_back(t.key());
      find(path, "no template named " + quoted(name) + did_you_mean(name, names));
      return true;
    }
    // Keyed by entity and template name, so two entities using template t each read it once,
    // gathering its roles into their own facts, while findings under "templates.t" are reported
    // once. Outside entities the entity name is empty, so a template is read there once per run.
    if (read_templates_.insert(entity_name_ + '\n' + name).second) read(*body, member_path("templates", name));
    return true;
  }

  // ---- entities -------------------------------------------------------------

  void entity(std::string_view name, const Value& e, const std::string& path) {
    // facts_ points at this local only while the entity is read and is cleared before returning,
    // so role uses outside entities are not recorded.
    EntityFacts facts;
    facts_ = &facts;
    entity_name_ = std::string(name);
    members(e, kEntityKeys, path, "an entity definition");
    // Codes often come from the platform's descriptors ("desc.pos").
    for (const json::Member& c : pack_.get("platforms").get(name).get("categories").members())
      collect_texts(c.value, facts.codes);

    variants(e.get("variants"), member_path(path, "variants"), 0);
    program(e.get("finish"), member_path(path, "finish"), Statements::Planning, 0);
    expression(e.get("hazard"), member_path(path, "hazard"), 0);
    const std::string state_path = member_path(path, "state");
    if (!template_use(e.get("state"), state_path, [&](const Value& s, const std::string& p) { state(s, p); }))
      state(e.get("state"), state_path);
    const std::string layout_path = member_path(path, "layout");
    auto rows = [&](const Value& layout, const std::string& p) {
      for (std::size_t i = 0; i < layout.size(); ++i) row(layout[i], element_path(p, i));
    };
    if (!template_use(e.get("layout"), layout_path, rows)) rows(e.get("layout"), layout_path);
    const std::string actions_path = member_path(path, "actions");
    auto actions = [&](const Value& list, const std::string& p) {
      for (const json::Member& a : list.members()) program(a.value, member_path(p, a.key()), Statements::Actions, 0);
    };
    if (!template_use(e.get("actions"), actions_path, actions)) actions(e.get("actions"), actions_path);
    const std::string cover_path = member_path(path, "cover");
    if (!template_use(e.get("cover"), cover_path, [&](const Value& c, const std::string& p) { cover(c, p); }))
      cover(e.get("cover"), cover_path);
    // Each text in role_order, as given by plan::resolve_use, counts as a use of that role.
    const Value& order = plan::resolve_use(pack_, e.get("role_order"));
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i].is_string())
        facts.uses.push_back({std::string(order[i].as_string()), element_path(member_path(path, "role_order"), i)});

    // Compared only after the whole entity was read, since a use may be read before the variant
    // that defines its role.
    roles_used(facts);
    cover_codes(facts);
    facts_ = nullptr;
    entity_name_.clear();
  }

  // Every role the entity uses is one some variant defines.
  void roles_used(const EntityFacts& facts) {
    // A role named by an expression could be any name, so for such an entity no use is reported as
    // undefined.
    if (facts.computed_roles) return;
    for (const EntityFacts::Use& u : facts.uses)
      if (facts.roles.count(u.role) == 0)
        find(u.path, "role " + quoted(u.role) + " is not defined by any variant of this entity" +
                         did_you_mean(u.role, facts.roles));
  }

  // A cover definition names DP codes; a text that no variant can select
  // but that is one of the entity's role names is the mistake of naming the
  // role.
  void cover_codes(const EntityFacts& facts) {
    // Reported only when the text is non-empty, no variant or category offers it as a code, and it
    // equals a defined role. If "pos" is both a role and a code, nothing is reported.
    for (const EntityFacts::CoverCode& c : facts.cover)
      if (!c.code.empty() && facts.codes.count(c.code) == 0 && facts.roles.count(c.code) != 0)
        find(c.path, "cover." + c.member + " names the role " + quoted(c.code) + "; cover definitions name DP codes");
  }

  void variants(const Value& list, const std::string& path, int depth) {
    // The list itself may be a template; each nesting of variants inside a variant adds one to the
    // depth through the lambda below.
    if (depth > kDepthLimit) return;
    auto read = [&](const Value& l, const std::string& p) {
      for (std::size_t i = 0; i < l.size(); ++i) variant(l[i], element_path(p, i), depth + 1);
    };
    if (!template_use(list, path, read)) read(list, path);
  }

  // A variant may be a template reference, read at one level deeper.
  void variant(const Value& v, const std::string& path, int depth) {
    if (template_use(v, path, [&](const Value& t, const std::string& p) { variant(t, p, depth + 1); })) return;
    members(v, kVariantKeys, path, "a variant");
    expression(v.get("when"), member_path(path, "when"), 0);
    expression(v.get("each"), member_path(path, "each"), 0);
    if (const Value* nested = v.find("variants")) variants(*nested, member_path(path, "variants"), depth);
    program(v.get("steps"), member_path(path, "steps"), Statements::Planning, 0);
  }

  void state(const Value& s, const std::string& path) {
    members(s, kStateKeys, path, "an entity's state");
    // Every section of kStateKeys holds named expressions.
    for (std::string_view section : kStateKeys)
      for (const json::Member& m : s.get(section).members())
        expression(m.value, member_path(member_path(path, section), m.key()), 0);
  }

  void row(const Value& r, const std::string& path) {
    if (template_use(r, path, [&](const Value& t, const std::string& p) { row(t, p); })) return;
    members(r, kLayoutRowKeys, path, "a layout row");
    // These row members are read as expressions; the definition's members follow the same way.
    for (const char* key : {"when", "name", "read", "write", "writable"})
      expression(r.get(key), member_path(path, key), 0);
    // A definition is read member by member (each an expression); the
    // values a row assumes are raw DP values, taken as written.
    const std::string definition_path = member_path(path, "definition");
    const Value& definition = r.get("definition");
    for (const json::Member& m : definition.members())
      expression(m.value, member_path(definition_path, m.key()), 0);
    if (const Value* type = definition.find("type"); type && type->is_string()) property_type(*type, definition_path);
    // Each key of "assume" is a role the row uses.
    for (const json::Member& a : r.get("assume").members())
      use_role(a.key(), member_path(member_path(path, "assume"), a.key()));
  }

  void property_type(const Value& type, const std::string& path) {
    // A linear scan over the known property types.
    for (std::string_view t : kPropertyTypes)
      if (t == type.as_string()) return;
    find(member_path(path, "type"), "unknown property type " + quoted(type.as_string()) +
                                        did_you_mean(type.as_string(), kPropertyTypes));
  }

  // A non-object cover, such as an absent one, is skipped. cover is reached only from entity(),
  // where facts_ is set.
  void cover(const Value& c, const std::string& path) {
    if (!c.is_object()) return;
    members(c, kCoverKeys, path, "a cover definition");
    for (std::string_view member : {"position", "target", "instruction", "tilt"}) {
      const std::string at = member_path(path, member);
      const Value& v = c.get(member);
      // A member may be a text or a list of texts; each text is recorded with its own path for
      // cover_codes.
      if (v.is_string()) facts_->cover.push_back({std::string(v.as_string()), std::string(member), at});
      for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i].is_string())
          facts_->cover.push_back({std::string(v[i].as_string()), std::string(member), element_path(at, i)});
    }
  }

  void use_role(std::string_view role, const std::string& path) {
    // Outside an entity there are no facts to record the use in.
    if (facts_ != nullptr) facts_->uses.push_back({std::string(role), path});
  }

  // ---- programs -------------------------------------------------------------

  // A program: an array of statements (null is the empty program).
  void program(const Value& p, const std::string& path, Statements set, int depth) {
    // A depth beyond the limit is dropped silently; a template reference is read one level deeper.
    if (depth > kDepthLimit) return;
    if (template_use(p, path, [&](const Value& t, const std::string& tp) { program(t, tp, set, depth + 1); })) return;
    // null is the empty program; any other non-array is reported with expr::kNotAProgram.
    if (p.is_null()) return;
    if (!p.is_array()) {
      find(path, expr::kNotAProgram);
      return;
    }
    for (std::size_t i = 0; i < p.size(); ++i) statement(p[i], element_path(path, i), set, depth);
  }

  // The statements of a set: the runner's own, then the set's.
  static std::vector<const expr::StatementForm*> forms(Statements set) {
    // The runner's if, use and let come first, then the set's table in order; the list is rebuilt
    // on each call.
    std::vector<const expr::StatementForm*> out = {&expr::kIfStatement, &expr::kUseStatement, &expr::kLetStatement};
    if (set == Statements::Planning) {
      for (const auto& e : plan::spec_statement_table()) out.push_back(&e.form);
    } else {
      for (const auto& e : entity::action_statement_table()) out.push_back(&e.form);
    }
    return out;
  }

  // The form that recognises `s`: the runner's statements first, then the
  // set's in table order, by the first of their names `s` has.
  static const expr::StatementForm* form_of(const Value& s, Statements set) {
    // The first form whose name is a member of `s` wins, so an object holding both "if" and a set
    // statement's name is read as an if statement.
    for (const expr::StatementForm* f : forms(set))
      if (s.find(f->name) != nullptr) return f;
    return nullptr;
  }

  void statement(const Value& s, const std::string& path, Statements set, int depth) {
    if (!s.is_object()) {
      find(path, "statement must be object");
      return;
    }
    const expr::StatementForm* form = form_of(s, set);
    if (form == nullptr) {
      // The hint is taken from the statement's first member name; an empty object is shown as {}.
      const std::string_view first = s.size() > 0 ? s.members().begin()->key() : std::string_view();
      std::vector<std::string_view> names;
      for (const expr::StatementForm* f : forms(set)) names.push_back(f->name);
      find(path, std::string(set == Statements::Planning ? "unknown planning statement " : "unknown action statement ") +
                     (first.empty() ? std::string("{}") : quoted(first)) + did_you_mean(first, names));
      return;
    }
    const std::string name(form->name);
    members(s, form->keys, path, "the " + quoted(name) + " statement");
    // A use statement is read as a template reference to a program, one level deeper, under the
    // path of its "$use".
    if (form == &expr::kUseStatement) {
      template_use(s, member_path(path, "$use"),
                   [&](const Value& t, const std::string& p) { program(t, p, set, depth + 1); });
      return;
    }
    const Value& operands_object = s.get(form->name);
    // The statement's own object is checked against the form's operand names unless it is itself
    // an operation (has "op").
    if (!form->operands.empty() && operands_object.is_object() && operands_object.find("op") == nullptr)
      members(operands_object, form->operands, member_path(path, name), "the " + quoted(name) + " statement's object");
    // Only planning role statements define roles, and only action command statements with a text
    // role use one.
    if (set == Statements::Planning && name == "role") role_statement(s, path);
    if (set == Statements::Actions && name == "command" && operands_object.get("role").is_string())
      use_role(operands_object.get("role").as_string(), member_path(member_path(path, name), "role"));
    for (const json::Member& m : s.members()) {
      const std::string at = member_path(path, m.key());
      // then and else hold nested programs at one level deeper; every other member is read as
      // operands from depth zero.
      if (form == &expr::kIfStatement && (m.key() == "then" || m.key() == "else"))
        program(m.value, at, set, depth + 1);
      else
        operands(m.value, at, 0);
    }
  }

  // A role statement: the role it defines, the codes it may select and the
  // kinds it asks for.
  void role_statement(const Value& s, const std::string& path) {
    // Role facts are recorded only inside an entity; the kind check below runs everywhere.
    if (facts_ != nullptr) {
      const Value& name = s.get("role");
      if (name.is_string())
        facts_->roles.emplace(name.as_string());
      else
        facts_->computed_roles = true;
      collect_texts(s.get("codes"), facts_->codes);
    }
    const Value& types = s.get("types");
    const auto& kinds = data::enum_names(json::Tag<data::DpKind>{}).names;
    const std::vector<std::string_view> texts = literal_texts(types);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      bool known = false;
      for (std::string_view k : kinds) known = known || k == texts[i];
      if (known) continue;
      std::string hint = did_you_mean(texts[i], kinds);
      // Without a near name, the hint lists every kind instead.
      if (hint.empty()) {
        hint = "; the kinds are";
        for (std::size_t k = 0; k < kinds.size(); ++k) hint += (k == 0 ? " " : ", ") + std::string(kinds[k]);
      }
      const std::string at = member_path(path, "types");
      // A single text is reported at "types" itself; a list at the position of the text.
      find(types.is_array() ? element_path(at, i) : at, "unknown DP kind " + quoted(texts[i]) + hint);
    }
  }

  // ---- expressions ----------------------------------------------------------

  // A member holding expressions: an expression, or an object or array of
  // them (a statement's {"role", "value"}, a call's arguments).
  void operands(const Value& v, const std::string& path, int depth) {
    if (depth > kDepthLimit) return;
    // An object with "op" or "$use" is an expression; other objects and arrays are searched for
    // expressions, and scalars are data.
    if (v.is_object() && (v.find("op") != nullptr || v.find("$use") != nullptr)) {
      expression(v, path, depth);
    } else if (v.is_object()) {
      for (const json::Member& m : v.members()) operands(m.value, member_path(path, m.key()), depth + 1);
    } else if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) operands(v[i], element_path(path, i), depth + 1);
    }
  }

  void expression(const Value& v, const std::string& path, int depth) {
    // A non-object is a plain value, nothing to check.
    if (depth > kDepthLimit || !v.is_object()) return;
    if (template_use(v, path, [&](const Value& t, const std::string& p) { expression(t, p, depth + 1); })) return;
    const Value* op = v.find("op");
    if (op == nullptr || !op->is_string()) return;  // data, not an operation
    const std::string_view name = op->as_string();
    // A literal's members are checked, but its contents are not walked, so data inside it that
    // looks like an operation raises nothing.
    if (name == "literal") {
      members(v, allowed_members(expr::find_special_form(name)->keys), path, "the `literal` operation");
      return;
    }
    if (const expr::SpecialForm* form = expr::find_special_form(name)) {
      members(v, allowed_members(form->keys), path, "the " + quoted(name) + " operation");
      if (name == "call") {
        call(v, path);
      } else if (form->args.max != 0) {
        arguments(v, form->args, name, path);
      }
      // A get may read a role's path, which counts as a use of that role.
      if (name == "get") role_path(v.get("path"), path);
    } else if (const expr::FunctionEntry* fn = expr::find_function_entry(name)) {
      // A function operation may carry "op", "args" and the keys its entry declares.
      std::vector<std::string_view> allowed = allowed_members({});
      allowed.push_back("args");
      allowed.insert(allowed.end(), fn->keys.begin(), fn->keys.end());
      members(v, allowed, path, "the " + quoted(name) + " operation");
      arguments(v, fn->arity, name, path);
    } else {
      // Suggestions come from both special forms and functions.
      std::vector<std::string_view> names;
      for (const expr::SpecialForm& f : expr::special_form_table()) names.push_back(f.name);
      for (const expr::FunctionEntry* f : expr::all_functions()) names.push_back(f->name);
      find(path, "unknown operation " + quoted(name) + did_you_mean(name, names));
    }
    // Members of an unknown operation are still searched. op, path, as and fn hold names, not
    // expressions, and are skipped.
    for (const json::Member& m : v.members()) {
      if (m.key() == "op" || m.key() == "path" || m.key() == "as" || m.key() == "fn") continue;
      operands(m.value, member_path(path, m.key()), depth + 1);
    }
  }

  static std::vector<std::string_view> allowed_members(std::span<const std::string_view> keys) {
    // "op" is allowed on every operation and comes first.
    std::vector<std::string_view> out = {"op"};
    out.insert(out.end(), keys.begin(), keys.end());
    return out;
  }

  // The arguments of an operation against what it takes. "args" that is
  // not a list is read as no arguments.
  void arguments(const Value& v, Takes takes, std::string_view name, const std::string& path) {
    // An operation taking 1 or 2 arguments, called with 3, reads "`name` takes 1 or 2 arguments;
    // called with 3".
    const std::size_t n = v.get("args").is_array() ? v.get("args").size() : 0;
    if (!takes.admits(n)) find(path, quoted(name) + " takes " + takes.text() + "; called with " + std::to_string(n));
  }

  // A "get" of "roles.x..." or "values.x...": the entity uses role x.
  void role_path(const Value& p, const std::string& path) {
    // "roles.heat.value" and ["roles", "heat"] both yield role "heat"; a text without a dot, or
    // with nothing after "roles.", yields none.
    std::string_view first, second;
    if (p.is_string()) {
      const std::string_view text = p.as_string();
      const std::size_t dot = text.find('.');
      if (dot == std::string_view::npos) return;
      first = text.substr(0, dot);
      second = text.substr(dot + 1);
      second = second.substr(0, second.find('.'));
    } else if (p.size() >= 2 && p[0].is_string() && p[1].is_string()) {
      first = p[0].as_string();
      second = p[1].as_string();
    } else {
      return;
    }
    if ((first == "roles" || first == "values") && !second.empty()) use_role(second, member_path(path, "path"));
  }

  // A call names a function of the pack by "fn"; the number of arguments must equal the length of
  // its "params".
  void call(const Value& v, const std::string& path) {
    const std::string fn(v.get("fn").as_string());
    const Value& functions = pack_.get("functions");
    const Value* def = functions.find(fn);
    if (def == nullptr || !def->is_object()) {
      std::vector<std::string_view> names;
      for (const json::Member& f : functions.members()) names.push_back(f.key());
      find(path, "unknown function " + quoted(fn) + did_you_mean(fn, names));
      return;
    }
    arguments(v, Takes(def->get("params").size()), fn, path);
  }

  const Value& pack_;
  std::vector<Finding> findings_;
  // Pairs of path and message already reported, for find().
  std::set<std::pair<std::string, std::string>> reported_;
  std::set<std::string> read_templates_;  // "entity\ntemplate" pairs read
  EntityFacts* facts_ = nullptr;          // of the entity being read
  std::string entity_name_;
};

}  // namespace

// A fresh Checker per call, so no findings, facts or read templates carry over between packs.
std::vector<Finding> strict_check(const Value& pack) { return Checker(pack).run(); }

}  // namespace kovi::rules
