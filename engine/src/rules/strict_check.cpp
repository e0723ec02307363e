#include "rules/strict_check.h"

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "entity/entity_actions.h"
#include "expr/evaluate.h"
#include "expr/functions.h"
#include "expr/program.h"
#include "json/writer.h"
#include "plan/spec_statements.h"

namespace kovi::rules {

using json::Value;

namespace {

// The statements a program may hold besides the runner's own.
enum class Statements { Planning, Actions };

constexpr int kDepthLimit = 128;

std::string member_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string element_path(const std::string& path, std::size_t i) { return path + "[" + std::to_string(i) + "]"; }

class Checker {
 public:
  explicit Checker(const Value& pack) : pack_(pack) {}

  std::vector<Finding> run() {
    for (const json::Member& e : pack_.get("entities").members()) entity(e.value, member_path("entities", e.key()));
    for (const json::Member& m : pack_.get("layout_common").members())
      expression(m.value, member_path("layout_common", m.key()), 0);
    const Value& unused = pack_.get("unused").get("variants");
    for (std::size_t i = 0; i < unused.size(); ++i) {
      const std::string path = element_path("unused.variants", i);
      expression(unused[i].get("when"), member_path(path, "when"), 0);
      program(unused[i].get("steps"), member_path(path, "steps"), Statements::Planning, 0);
    }
    for (const json::Member& f : pack_.get("functions").members())
      expression(f.value.get("body"), member_path(member_path("functions", f.key()), "body"), 0);
    return std::move(findings_);
  }

 private:
  void find(const std::string& path, std::string message) { findings_.push_back({path, std::move(message)}); }

  // A value that may be {"$use": name}: the template it names, read once
  // under its own path by `read`; false when it is no reference.
  template <typename Read>
  bool template_use(const Value& v, const std::string& path, Read read) {
    const Value* use = v.is_object() ? v.find("$use") : nullptr;
    if (use == nullptr || !use->is_string()) return false;
    const std::string name(use->as_string());
    const Value* body = pack_.get("templates").find(name);
    if (body == nullptr) {
      find(path, "no template named \"" + name + "\"");
      return true;
    }
    if (read_templates_.insert(name).second) read(*body, member_path("templates", name));
    return true;
  }

  void entity(const Value& e, const std::string& path) {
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
  }

  void variants(const Value& list, const std::string& path, int depth) {
    if (depth > kDepthLimit) return;
    auto read = [&](const Value& l, const std::string& p) {
      for (std::size_t i = 0; i < l.size(); ++i) variant(l[i], element_path(p, i), depth + 1);
    };
    if (!template_use(list, path, read)) read(list, path);
  }

  void variant(const Value& v, const std::string& path, int depth) {
    if (template_use(v, path, [&](const Value& t, const std::string& p) { variant(t, p, depth + 1); })) return;
    expression(v.get("when"), member_path(path, "when"), 0);
    expression(v.get("each"), member_path(path, "each"), 0);
    if (const Value* nested = v.find("variants")) variants(*nested, member_path(path, "variants"), depth);
    program(v.get("steps"), member_path(path, "steps"), Statements::Planning, 0);
  }

  void state(const Value& s, const std::string& path) {
    for (const char* section : {"bind", "fields"})
      for (const json::Member& m : s.get(section).members())
        expression(m.value, member_path(member_path(path, section), m.key()), 0);
  }

  void row(const Value& r, const std::string& path) {
    if (template_use(r, path, [&](const Value& t, const std::string& p) { row(t, p); })) return;
    for (const char* key : {"when", "name", "read", "write", "writable"})
      expression(r.get(key), member_path(path, key), 0);
    for (const json::Member& m : r.get("definition").members())
      expression(m.value, member_path(member_path(path, "definition"), m.key()), 0);
  }

  // A program: an array of statements (null is the empty program).
  void program(const Value& p, const std::string& path, Statements set, int depth) {
    if (depth > kDepthLimit) return;
    if (template_use(p, path, [&](const Value& t, const std::string& tp) { program(t, tp, set, depth + 1); })) return;
    if (p.is_null()) return;
    if (!p.is_array()) {
      find(path, expr::kNotAProgram);
      return;
    }
    for (std::size_t i = 0; i < p.size(); ++i) statement(p[i], element_path(path, i), set, depth);
  }

  // The keys of the statement that recognises `s`, and its name; empty
  // when no statement does.
  static std::pair<std::string_view, std::span<const std::string_view>> form_of(const Value& s, Statements set) {
    for (const expr::StatementForm& f : {expr::kIfStatement, expr::kUseStatement, expr::kLetStatement})
      if (s.find(f.name) != nullptr) return {f.name, f.keys};
    if (set == Statements::Planning) {
      if (const auto* e = expr::find_statement(plan::spec_statement_table(), s)) return {e->form.name, e->form.keys};
    } else if (const auto* e = expr::find_statement(entity::action_statement_table(), s)) {
      return {e->form.name, e->form.keys};
    }
    return {};
  }

  void statement(const Value& s, const std::string& path, Statements set, int depth) {
    if (!s.is_object()) {
      find(path, "statement must be object");
      return;
    }
    const auto [name, keys] = form_of(s, set);
    if (name.empty()) {
      find(path, std::string(set == Statements::Planning ? "unknown planning statement " : "unknown action statement ") +
                     json::to_json(s));
      return;
    }
    for (const json::Member& m : s.members()) {
      bool known = false;
      for (std::string_view k : keys) known = known || k == m.key();
      if (!known) find(member_path(path, m.key()), "the \"" + std::string(name) + "\" statement takes no key \"" +
                                                       std::string(m.key()) + "\"");
    }
    if (name == "$use") {
      const std::string use = member_path(path, "$use");
      template_use(s, use, [&](const Value& t, const std::string& p) { program(t, p, set, depth + 1); });
      return;
    }
    for (const json::Member& m : s.members()) {
      const std::string at = member_path(path, m.key());
      if (name == "if" && (m.key() == "then" || m.key() == "else"))
        program(m.value, at, set, depth + 1);
      else
        operands(m.value, at, 0);
    }
  }

  // A member holding expressions: an expression, or an object or array of
  // them (a statement's {"role", "value"}, a call's arguments).
  void operands(const Value& v, const std::string& path, int depth) {
    if (depth > kDepthLimit) return;
    if (v.is_object() && (v.find("op") != nullptr || v.find("$use") != nullptr)) {
      expression(v, path, depth);
    } else if (v.is_object()) {
      for (const json::Member& m : v.members()) operands(m.value, member_path(path, m.key()), depth + 1);
    } else if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) operands(v[i], element_path(path, i), depth + 1);
    }
  }

  void expression(const Value& v, const std::string& path, int depth) {
    if (depth > kDepthLimit || !v.is_object()) return;
    if (template_use(v, path, [&](const Value& t, const std::string& p) { expression(t, p, depth + 1); })) return;
    const Value* op = v.find("op");
    if (op == nullptr || !op->is_string()) return;  // data, not an operation
    const std::string_view name = op->as_string();
    if (name == "literal") return;
    if (!expr::special_form(name) && expr::find_function(name) == nullptr) {
      find(path, "unknown expression op " + std::string(name));
    } else if (name == "call") {
      call(v, path);
    }
    for (const json::Member& m : v.members()) {
      if (m.key() == "op" || m.key() == "path" || m.key() == "as" || m.key() == "fn") continue;
      operands(m.value, member_path(path, m.key()), depth + 1);
    }
  }

  void call(const Value& v, const std::string& path) {
    const std::string fn(v.get("fn").as_string());
    const Value* def = pack_.get("functions").find(fn);
    if (def == nullptr || !def->is_object()) {
      find(path, "unknown function " + fn);
      return;
    }
    const std::size_t params = def->get("params").size();
    const std::size_t args = v.get("args").size();
    if (args != params)
      find(path, "call of " + fn + " with " + std::to_string(args) + " argument" + (args == 1 ? "" : "s") +
                     "; it takes " + std::to_string(params));
  }

  const Value& pack_;
  std::vector<Finding> findings_;
  std::set<std::string> read_templates_;
};

}  // namespace

std::vector<Finding> strict_check(const Value& pack) { return Checker(pack).run(); }

}  // namespace kovi::rules
