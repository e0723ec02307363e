// kovi eval: one expression of the rule language (or one program) run with
// the bindings an entity's programs see, for a pack author trying out a
// "read" or a state field before putting it in the pack.
//
// Without a device the expression sees the pack ("rules") and, with
// --entity NAME, that entity's definition ("entity"). With a device the
// driver is created as a host would create it, the device's own status is
// decoded through its adapter as a state report would be, and the
// expression runs in the context of a layout row's "read" for the plan
// chosen: "rules", "entity", "status" (decoded DP values by code), "key",
// "identity", "config", "roles", "values" (role name -> decoded value) and
// "state" (the entity's state object), with "definition" (the property's
// record in the descriptor) when a property is named.
//
// A program (a JSON array of statements) runs with the statements of an
// entity's actions ("command", "send", "fail", besides "if", "let" and
// "$use") and prints the DP writes it would ask for, in order; nothing is
// sent anywhere. --args binds "args", as an action gets them from a host
// command.
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter_read.h"
#include "assembly/plan_state_cache.h"
#include "cli.h"
#include "driver/driver.h"
#include "entity/entity_actions.h"
#include "entity/plan_env.h"
#include "expr/evaluate.h"
#include "expr/program.h"
#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "plan/resolve_use.h"
#include "platform/nearest_name.h"
#include "rules/rule_pack_check.h"
#include "rules/strict_check.h"
#include "terminal.h"

namespace kovi_cli {

namespace {

using kovi::json::Value;

// Where the expression is put into a copy of the pack for the strict
// reading, under this name.
constexpr std::string_view kProbe = "kovi eval";

// EXPR: JSON text, "-" for standard input, or a file holding it. False
// after saying why on standard error.
bool read_expression(const std::string& arg, Value& out) {
  if (arg == "-") {
    std::string text;
    if (!read_whole_file("-", text)) {
      std::cerr << unreadable("-") << '\n';
      return false;
    }
    auto doc = kovi::json::read(text);
    if (!doc.ok()) {
      const TextFault f = json_fault(doc, text, "input");
      std::cerr << "kovi: -:" << f.line << ":" << f.column << ": " << f.what << '\n';
      return false;
    }
    out = std::move(doc.value);
    return true;
  }
  auto doc = kovi::json::read(arg);
  if (doc.ok()) {
    out = std::move(doc.value);
    return true;
  }
  const std::size_t first = arg.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && (arg[first] == '{' || arg[first] == '[' || arg[first] == '"')) {
    const TextFault f = json_fault(doc, arg, "text");
    std::cerr << "kovi eval: EXPR: " << (f.line > 1 ? "line " + std::to_string(f.line) + " " : "") << "column "
              << f.column << ": " << f.what << '\n';
    return false;
  }
  return read_json_file(arg, out);
}

// A value as a place line shows it: its JSON text, cut short when long.
std::string shown(const Value& v) {
  std::string text = kovi::json::to_json(v);
  if (text.size() > 72) {
    std::size_t cut = 69;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

// A member's path under `path` ("args" under "" is "args", under "[2]"
// it is "[2].args").
std::string joined(const std::string& path, const std::string& member) {
  return path.empty() ? member : path + "." + member;
}

bool is_operation(const Value& v) { return v.is_object() && v.get("op").is_string(); }

// The operations within `v` (a member of an operation: itself an
// operation, or a list or object of operands), each with its path.
void operations_in(const Value& v, const std::string& path, std::vector<std::pair<const Value*, std::string>>& out,
                   int depth = 0) {
  if (depth > 64) return;
  if (is_operation(v)) {
    out.emplace_back(&v, path);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) operations_in(v[i], path + "[" + std::to_string(i) + "]", out, depth + 1);
  } else if (v.is_object()) {
    for (const kovi::json::Member& m : v.members()) operations_in(m.value, joined(path, std::string(m.key())), out, depth + 1);
  }
}

// The innermost operation of `expr` that fails on its own in `ctx` with
// the same message as the whole: where the failure is. An operation whose
// operands read variables its form binds ("map", "let") fails otherwise
// out of its place and is passed over, so the search stops at that form.
std::pair<const Value*, std::string> failing_part(kovi::expr::RuleContext& ctx, const Value& expr, std::string path,
                                                  const std::string& message, int depth = 0) {
  const Value* at = &expr;
  for (bool deeper = true; deeper && depth < 64; ++depth) {
    deeper = false;
    std::vector<std::pair<const Value*, std::string>> parts;
    for (const kovi::json::Member& m : at->members())
      if (m.key() != "op") operations_in(m.value, joined(path, std::string(m.key())), parts);
    for (auto& [part, part_path] : parts) {
      ctx.renew_budgets();
      const kovi::expr::BindingScope scope(ctx);
      auto v = kovi::expr::evaluate(ctx, *part);
      if (!v && v.error().message == message) {
        at = part;
        path = std::move(part_path);
        deeper = true;
        break;
      }
    }
  }
  return {at, path};
}

// What a strict reading of the pack says of the expression: the findings
// within it, with paths relative to it ("" for the expression itself).
std::vector<kovi::rules::Finding> static_findings(const Value& rules, const Value& expr, bool program,
                                                  const std::string& entity) {
  Value pack = rules;
  std::string prefix;
  const std::string probe(kProbe);
  auto object_or_absent = [&](std::string_view section) {
    const Value& v = pack.get(section);
    return v.is_null() || v.is_object();
  };
  if (!pack.is_object() || !object_or_absent("entities") || !object_or_absent("layout_common")) return {};
  if (!entity.empty() && pack.get("entities").find(entity) != nullptr) {
    Value& e = pack.slot("entities").slot(entity);
    if (!e.is_object()) return {};
    if (program) {
      Value actions = kovi::plan::resolve_use(pack, e.get("actions"));
      if (!actions.is_object()) actions = Value::object();
      actions.set(probe, expr);
      e.set("actions", std::move(actions));
      prefix = "entities." + entity + ".actions." + probe;
    } else {
      e.set("hazard", expr);
      prefix = "entities." + entity + ".hazard";
    }
  } else if (program) {
    Value e = Value::object();
    e.slot("actions").set(probe, expr);
    pack.slot("entities").set(probe, std::move(e));
    prefix = "entities." + probe + ".actions." + probe;
  } else {
    pack.slot("layout_common").set(probe, expr);
    prefix = "layout_common." + probe;
  }
  std::vector<kovi::rules::Finding> out;
  for (kovi::rules::Finding& f : kovi::rules::strict_check(pack)) {
    if (f.path.rfind(prefix, 0) != 0) continue;
    std::string rest = f.path.substr(prefix.size());
    if (!rest.empty() && rest.front() != '.' && rest.front() != '[') continue;
    if (!rest.empty() && rest.front() == '.') rest.erase(0, 1);
    out.push_back({std::move(rest), std::move(f.message)});
  }
  return out;
}

// A place within the expression as messages name it: "EXPR",
// "EXPR.args[0]", "EXPR[1].command.role".
std::string place_name(const std::string& path) {
  if (path.empty()) return "EXPR";
  return path.front() == '[' ? "EXPR" + path : "EXPR." + path;
}

// What the run's context binds by reference, kept alive beside it.
struct Scene {
  Value rules;
  Value codes = Value::object();
  Value definition;
  std::optional<kovi::driver::Driver> driver;
  std::optional<kovi::assembly::PlanState> shared;
  std::size_t plan = 0;
  std::string entity;  // the entity definition's name, for the strict reading
  bool has_definition = false;
};

// "0 light:lamp, 1 switch:relay" for messages.
std::string plan_list(const std::vector<kovi::plan::Plan>& plans) {
  std::string out;
  for (std::size_t i = 0; i < plans.size(); ++i)
    out += (i ? ", " : "") + std::to_string(i) + " " + plans[i].platform + ":" + plans[i].key;
  return out;
}

// With a device: the driver created, the status decoded, the plan chosen
// and its state computed. The exit status when something stops it.
std::optional<int> set_scene(const Flags& flags, Scene& scene) {
  Value device, options;
  if (!read_json_file(*flags.get("--device"), device)) return kMisused;
  if (const std::string* o = flags.get("--options"))
    if (!read_json_file(*o, options)) return kMisused;
  auto host = Host::start(scene.rules, device, options);
  if (!host) return kFailed;
  auto driver = kovi::driver::read_driver(host->driver());
  if (!driver) {
    std::cout << error_line(driver.error().message) << '\n';
    return kFailed;
  }
  scene.driver = std::move(driver).value();
  const kovi::driver::Driver& d = *scene.driver;
  // The device's own status as a state report brings it.
  scene.codes = d.codes.is_object() ? d.codes : Value::object();
  kovi::json::deep_merge(scene.codes, kovi::adapter::adapter_read(d.config.adapter, host->status_report(), scene.rules));

  const std::vector<kovi::plan::Plan>& plans = d.config.plans;
  const std::string* by_index = flags.get("--plan");
  const std::string* by_entity = flags.get("--entity");
  const std::string* by_prop = flags.get("--prop");
  if ((by_index != nullptr) + (by_entity != nullptr) + (by_prop != nullptr) > 1) {
    std::cerr << "kovi eval: give one of --plan, --entity and --prop\n";
    return kMisused;
  }
  if (plans.empty()) {
    std::cout << error_line("the pack plans no entity for " + *flags.get("--device")) << '\n';
    return kFailed;
  }
  double total = 0;
  const kovi::assembly::Binding* chosen = nullptr;
  if (by_index != nullptr) {
    const std::string& n = *by_index;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 9 ||
        std::stoul(n) >= plans.size()) {
      std::cerr << "kovi eval: --plan " << n << ": the plans are " << plan_list(plans) << '\n';
      return kMisused;
    }
    scene.plan = std::stoul(n);
  } else if (by_entity != nullptr) {
    const std::string& text = *by_entity;
    const std::size_t colon = text.find(':');
    const std::string platform = text.substr(0, colon);
    const std::string key = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool found = false;
    for (std::size_t i = 0; i < plans.size() && !found; ++i)
      if (plans[i].platform == platform && (colon == std::string::npos || plans[i].key == key)) {
        scene.plan = i;
        found = true;
      }
    if (!found) {
      std::cerr << "kovi eval: --entity " << text << ": no such plan; the plans are " << plan_list(plans) << '\n';
      return kMisused;
    }
  } else if (by_prop != nullptr) {
    chosen = d.assembly.binding(*by_prop);
    const auto* layout = chosen ? std::get_if<kovi::assembly::LayoutSource>(&chosen->source) : nullptr;
    const bool described = d.assembly.descriptor.get("props").find(*by_prop) != nullptr;
    if (layout == nullptr) {
      std::vector<std::string_view> names;
      for (const kovi::assembly::NamedBinding& b : d.assembly.bindings)
        if (std::holds_alternative<kovi::assembly::LayoutSource>(b.binding.source)) names.push_back(b.name);
      std::cerr << "kovi eval: --prop " << *by_prop
                << (described ? ": its value does not come from an entity's layout"
                           : ": no property of that name comes from an entity's layout" +
                                 kovi::did_you_mean(*by_prop, names))
                << '\n';
      return kMisused;
    }
    scene.plan = static_cast<std::size_t>(layout->plan);
    scene.definition = d.assembly.descriptor.get("props").get(*by_prop);
    scene.has_definition = true;
  }
  if (chosen == nullptr)
    for (const kovi::assembly::NamedBinding& b : d.assembly.bindings)
      if (kovi::assembly::plan_of(b.binding) == scene.plan) {
        chosen = &b.binding;
        break;
      }
  if (chosen != nullptr) total = chosen->total;
  const kovi::plan::Plan& p = plans[scene.plan];
  scene.entity = p.platform;

  // The entity's state as a layout row sees it; an author may be trying
  // out the very field that fails, so a failing state is said and left
  // null.
  kovi::assembly::PlanStateCache cache;
  auto cached = cache.get(scene.plan, p, total, scene.codes, scene.rules);
  if (cached) {
    scene.shared = *cached.value();
  } else {
    scene.shared = kovi::assembly::PlanState{kovi::entity::plan_values(p, scene.codes), Value()};
    std::cerr << "kovi eval: the state of " << p.platform << ":" << p.key << " failed ("
              << cached.error().message << ", entities." << p.platform << ".state); \"state\" is null\n";
  }
  return std::nullopt;
}

}  // namespace

int eval(const std::vector<std::string>& args) {
  auto flags =
      read_flags(args, {"--rules", "--device", "--options", "--plan", "--entity", "--prop", "--args"}, {}, true);
  if (!flags || !need(*flags, {"--rules"}, 1)) return kMisused;
  const bool with_device = flags->get("--device") != nullptr;
  if (!with_device && (flags->get("--plan") || flags->get("--prop") || flags->get("--options"))) {
    std::cerr << "kovi eval: --plan, --prop and --options choose within a device; --device is required with them\n";
    return kMisused;
  }
  Scene scene;
  Value expr;
  if (!read_json_file(*flags->get("--rules"), scene.rules) || !read_expression(flags->positional[0], expr))
    return kMisused;
  const bool program = expr.is_array();
  // "args", as an action receives them from a host command.
  Value action_args;
  if (const std::string* a = flags->get("--args")) {
    auto doc = kovi::json::read(*a);
    if (!doc.ok()) {
      const TextFault f = json_fault(doc, *a, "text");
      std::cerr << "kovi eval: --args: column " << f.column << ": " << f.what << '\n';
      return kMisused;
    }
    action_args = std::move(doc.value);
  }

  std::optional<kovi::entity::PlanEnv> plan_ctx;
  std::optional<kovi::expr::RuleContext> pack_ctx;
  kovi::expr::RuleContext* ctx = nullptr;
  if (with_device) {
    if (auto stop = set_scene(*flags, scene)) return *stop;
    const kovi::plan::Plan& p = scene.driver->config.plans[scene.plan];
    plan_ctx.emplace(p, scene.codes, scene.rules, scene.shared->shared);
    plan_ctx->bind_ref("state", scene.shared->state);
    if (scene.has_definition) plan_ctx->bind_ref("definition", scene.definition);
    ctx = &*plan_ctx;
  } else {
    if (auto checked = kovi::rules::check_rule_pack(scene.rules); !checked.ok()) {
      std::cout << error_line(checked.error().envelope_message()) << '\n';
      return kFailed;
    }
    pack_ctx.emplace(&scene.rules.get("functions"));
    pack_ctx->bind_ref("rules", scene.rules);
    if (const std::string* name = flags->get("--entity")) {
      const Value& entities = scene.rules.get("entities");
      const Value* e = entities.find(*name);
      if (e == nullptr) {
        std::vector<std::string_view> names;
        for (const kovi::json::Member& m : entities.members()) names.push_back(m.key());
        std::cerr << "kovi eval: --entity " << *name << ": the pack has no such entity"
                  << kovi::did_you_mean(*name, names) << '\n';
        return kMisused;
      }
      pack_ctx->bind_ref("entity", *e);
      scene.entity = *name;
    }
    ctx = &*pack_ctx;
  }

  if (flags->get("--args") != nullptr) ctx->bind_ref("args", action_args);
  const std::vector<kovi::rules::Finding> findings = static_findings(scene.rules, expr, program, scene.entity);
  const std::size_t height = ctx->mark();
  std::optional<std::string> failure;
  Value result;
  std::size_t failed_statement = 0;
  if (program) {
    const kovi::plan::Plan none;
    const kovi::plan::Plan& p = with_device ? scene.driver->config.plans[scene.plan] : none;
    kovi::entity::ActionStatements set(p);
    kovi::entity::ActionOutputs outputs;
    auto run = kovi::expr::run_program(expr, *ctx, set, outputs);
    if (!run) {
      failure = run.error().message;
      // The statement that failed: the first that fails when the program
      // is run up to it.
      for (std::size_t i = 0; i < expr.size(); ++i) {
        ctx->unbind_to(height);
        ctx->renew_budgets();
        Value prefix = Value::array();
        for (std::size_t k = 0; k <= i; ++k) prefix.push_back(expr[k]);
        kovi::entity::ActionOutputs ignored;
        if (!kovi::expr::run_program(prefix, *ctx, set, ignored)) {
          failed_statement = i;
          // The statements before it, run again, leave their bindings for
          // the search within it.
          ctx->unbind_to(height);
          ctx->renew_budgets();
          prefix = Value::array();
          for (std::size_t k = 0; k < i; ++k) prefix.push_back(expr[k]);
          (void)kovi::expr::run_program(prefix, *ctx, set, ignored);
          break;
        }
      }
    } else {
      result = Value::array();
      for (Value& w : outputs.writes) result.push_back(std::move(w));
    }
  } else {
    auto v = kovi::expr::evaluate(*ctx, expr);
    if (v)
      result = std::move(v).value();
    else
      failure = v.error().message;
  }

  if (!failure) {
    std::cout << pretty(result) << '\n';
    for (const kovi::rules::Finding& f : findings)
      std::cerr << "kovi eval: " << place_name(f.path) << ": " << f.message << '\n';
    return kOk;
  }
  std::cout << error_line(*failure) << '\n';
  const Value& root = program ? expr[failed_statement] : expr;
  const std::string root_path = program ? "[" + std::to_string(failed_statement) + "]" : "";
  auto [part, path] = failing_part(*ctx, root, root_path, *failure);
  if (!path.empty()) std::cout << "  at " << paint(Paint::Place, place_name(path)) << ": " << shown(*part) << '\n';
  for (const kovi::rules::Finding& f : findings)
    std::cout << "  " << paint(Paint::Place, place_name(f.path)) << ": " << f.message << '\n';
  return kFailed;
}

}  // namespace kovi_cli
