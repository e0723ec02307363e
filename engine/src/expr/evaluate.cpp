/*
 * Evaluates rule expressions. evaluate sends an object with a string "op" to apply, which runs a
 * form from kSpecialForms or, failing that, a library function after evaluating its "args"; any
 * other value is returned as itself. Each operation is bracketed by ctx.enter and ctx.leave, and
 * every value returned, literal or computed, is charged to the context. Special forms evaluate
 * their own operands, so "and", "or", "if", "coalesce" and the iterations can skip some. "let",
 * "call" and the iterations push bindings inside a BindingScope that drops them when the form
 * returns.
 */
#include "expr/evaluate.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "expr/conversions.h"
#include "expr/functions.h"

namespace kovi::expr {

namespace {

// ---- paths --------------------------------------------------------------

// An array index written as decimal digits with an optional leading "+".
bool parse_index(std::string_view s, std::uint64_t& out) noexcept {
  // Only a leading "+" is accepted, so "-1", "" and "+" alone fail.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Refuses any value past UINT64_MAX, such as twenty nines, instead of letting it wrap.
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

// The dotted-string counterpart of select_step: a segment names an object member or, on an array,
// a decimal index; scalars select nothing.
const Value* select_text(const Value& current, std::string_view segment) noexcept {
  if (current.is_object()) return current.find(segment);
  if (current.is_array()) {
    std::uint64_t i;
    if (!parse_index(segment, i) || i >= current.size()) return nullptr;
    return &current[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

// ---- iteration ------------------------------------------------------------

enum class Iteration { Map, Filter, Find, Count, Any, All };

// ---- the special forms -----------------------------------------------------


const Value& args_of(const Value& op) { return op.get("args"); }

// The "value" member is returned without evaluation, so an object holding "op" comes back as data.
Eval form_literal(RuleContext&, const Value& op) { return op.get("value"); }

// "default" is evaluated only when the path misses. A path that is neither a string nor a
// non-empty array finds nothing and also falls to it.
Eval form_get(RuleContext& ctx, const Value& op) {
  const Value& path = op.get("path");
  const Value* at = nullptr;
  bool found = false;
  if (path.is_string()) {
    std::string_view p = path.as_string();
    // "status.power.0" looks up the variable "status", then selects member "power", then index 0
    // if "power" holds an array.
    std::size_t dot = p.find('.');
    std::string_view first = p.substr(0, dot);
    at = ctx.lookup_variable(first);
    found = at != nullptr;
    while (found && dot != std::string_view::npos) {
      p.remove_prefix(dot + 1);
      dot = p.find('.');
      at = select_text(*at, p.substr(0, dot));
      found = at != nullptr;
    }
  } else if (path.is_array() && !path.empty()) {
    // Segments are expressions, all evaluated in order before selecting.
    std::vector<Value> segments;
    segments.reserve(path.size());
    for (const Value& e : path.items()) {
      Eval s = evaluate(ctx, e);
      if (!s.ok()) return s;
      segments.push_back(std::move(s).value());
    }
    // text_of gives "" for a first segment that is not a string.
    at = ctx.lookup_variable(text_of(segments[0]));
    found = at != nullptr;
    for (std::size_t i = 1; found && i < segments.size(); ++i) {
      at = select_step(*at, segments[i]);
      found = at != nullptr;
    }
  }
  if (found) return *at;
  return evaluate_member(ctx, op, "default");
}

// Each binding is made before the next expression is evaluated, so later entries see earlier
// names; all of them are dropped when the scope ends after "in".
Eval form_let(RuleContext& ctx, const Value& op) {
  BindingScope scope(ctx);
  for (const auto& m : op.get("bind").members()) {
    Eval v = evaluate(ctx, m.value);
    if (!v.ok()) return v;
    ctx.bind(m.key(), std::move(v).value());
  }
  return evaluate_member(ctx, op, "in");
}

Eval form_if(RuleContext& ctx, const Value& op) {
  Eval c = evaluate_member(ctx, op, "condition");
  if (!c.ok()) return c;
  // A missing "then" or "else" yields null through evaluate_member.
  return evaluate_member(ctx, op, truthy(c.value()) ? "then" : "else");
}

// Returns a boolean rather than the deciding operand, and stops at the first falsy one; with no
// operands the result is true.
Eval form_and(RuleContext& ctx, const Value& op) {
  for (const Value& e : args_of(op).items()) {
    Eval v = evaluate(ctx, e);
    if (!v.ok()) return v;
    if (!truthy(v.value())) return Value(false);
  }
  return Value(true);
}

// Stops at the first truthy operand; with no operands the result is false.
Eval form_or(RuleContext& ctx, const Value& op) {
  for (const Value& e : args_of(op).items()) {
    Eval v = evaluate(ctx, e);
    if (!v.ok()) return v;
    if (truthy(v.value())) return Value(true);
  }
  return Value(false);
}

Eval form_coalesce(RuleContext& ctx, const Value& op) {
  for (const Value& e : args_of(op).items()) {
    Eval v = evaluate(ctx, e);
    // Returns the first non-null value or the first error; later operands are not evaluated, and
    // all nulls give null.
    if (!v.ok() || !v.value().is_null()) return v;
  }
  return Value();
}

Eval form_record(RuleContext& ctx, const Value& op) {
  const Value& fields = op.get("fields");
  Value out = Value::object(fields.size());
  for (const auto& m : fields.members()) {
    Eval v = evaluate(ctx, m.value);
    if (!v.ok()) return v;
    out.append(m.key(), std::move(v).value());
  }
  return out;
}

// Evaluates in order and stops at the first error, so later arguments are not evaluated.
Result<std::vector<Value>, RuleError> evaluate_args(RuleContext& ctx, const Value& op) {
  const Value& args = args_of(op);
  std::vector<Value> out;
  out.reserve(args.size());
  for (const Value& e : args.items()) {
    Eval v = evaluate(ctx, e);
    if (!v.ok()) return std::move(v).error();
    out.push_back(std::move(v).value());
  }
  return out;
}

Eval form_call(RuleContext& ctx, const Value& op) {
  std::string_view name = text_of(op.get("fn"));
  // The table is the context's functions, which PlanEnv takes from the pack's "functions" member.
  const Value* def = ctx.functions().find(name);
  if (def == nullptr || !def->is_object()) return rule_error("unknown function " + std::string(name));
  // Arguments are evaluated before the scope opens and before any parameter is bound, so an
  // argument cannot read a parameter of this call. Extra arguments beyond the parameters are
  // evaluated and then ignored.
  auto args = evaluate_args(ctx, op);
  if (!args.ok()) return std::move(args).error();
  std::vector<Value>& values = args.value();
  BindingScope scope(ctx);
  std::size_t i = 0;
  for (const Value& param : def->get("params").items()) {
    // The arguments outlive the body's evaluation: bind them in place.
    // They were paid for when evaluated; the null of a missing argument is
    // a value produced here and is paid for like any other, so that no
    // list of parameters can make calls bind without end.
    if (i < values.size()) {
      ctx.bind_ref(text_of(param), values[i]);
    } else {
      if (auto paid = ctx.charge(json::null_value()); !paid.ok()) return std::move(paid).error();
      ctx.bind(text_of(param), Value());
    }
    ++i;
  }
  return evaluate_member(ctx, *def, "body");
}

Eval form_error(RuleContext& ctx, const Value& op) {
  Eval m = evaluate_member(ctx, op, "message");
  if (!m.ok()) return m;
  // A message that is not a string gives an empty error text.
  return rule_error(std::string(text_of(m.value())));
}

// ORs the mask of each "when" member whose condition is truthy. With masks a = 1 and b = 4, {"a":
// true, "b": false} gives 1. The result is signed, so a mask with the top bit set reads as
// negative.
Eval form_flags(RuleContext& ctx, const Value& op) {
  Eval group = evaluate_member(ctx, op, "value");
  if (!group.ok()) return group;
  std::string g(text_of(group.value()));
  std::uint64_t mask = 0;
  for (const auto& m : op.get("when").members()) {
    Eval on = evaluate(ctx, m.value);
    if (!on.ok()) return on;
    if (truthy(on.value())) mask |= feature_mask(ctx, g, m.key());
  }
  return Value(static_cast<std::int64_t>(mask));
}

template <Iteration kind>
Eval form_iterate(RuleContext& ctx, const Value& op) {
  // Without a list argument the list stays null and the body never runs.
  const Value& args = args_of(op);
  Value list;
  if (args.is_array() && !args.empty()) {
    Eval l = evaluate(ctx, args[0]);
    if (!l.ok()) return l;
    list = std::move(l).value();
  }
  std::string_view name = "item";
  if (const Value* as = op.find("as")) name = as->as_string();
  const Value& body = op.get("do");
  Value out;
  if constexpr (kind == Iteration::Map || kind == Iteration::Filter) out = Value::array();
  std::uint64_t count = 0;
  for (const Value& element : list.items()) {
    // The scope closes inside the lambda, so each element's binding is dropped before the result
    // is examined.
    Eval r = [&] {
      // The element lives in `list` for the whole body evaluation, and
      // expressions cannot change bindings: bind it in place.
      BindingScope scope(ctx);
      ctx.bind_ref(name, element);
      return evaluate(ctx, body);
    }();
    if (!r.ok()) return r;
    if constexpr (kind == Iteration::Map) {
      out.push_back(std::move(r).value());
    } else if constexpr (kind == Iteration::Filter) {
      if (truthy(r.value())) out.push_back(element);
    } else if constexpr (kind == Iteration::Find) {
      if (truthy(r.value())) return element;
    } else if constexpr (kind == Iteration::Count) {
      if (truthy(r.value())) ++count;
    } else if constexpr (kind == Iteration::Any) {
      if (truthy(r.value())) return Value(true);
    } else {
      // "all" fails on the first falsy result; an empty list gives true.
      if (!truthy(r.value())) return Value(false);
    }
  }
  if constexpr (kind == Iteration::Count) return Value(count);
  if constexpr (kind == Iteration::Any) return Value(false);
  if constexpr (kind == Iteration::All) return Value(true);
  // Reached by "map" and "filter" with their arrays, and by "find" with null when no element
  // matched.
  return out;
}

// The members each form reads besides "op".
constexpr std::string_view kLiteralKeys[] = {"value"};
constexpr std::string_view kGetKeys[] = {"path", "default"};
constexpr std::string_view kLetKeys[] = {"bind", "in"};
constexpr std::string_view kIfKeys[] = {"condition", "then", "else"};
constexpr std::string_view kArgsKeys[] = {"args"};
constexpr std::string_view kRecordKeys[] = {"fields"};
constexpr std::string_view kCallKeys[] = {"fn", "args"};
constexpr std::string_view kErrorKeys[] = {"message"};
constexpr std::string_view kFlagsKeys[] = {"value", "when"};
constexpr std::string_view kIterationKeys[] = {"args", "as", "do"};

constexpr Arity kNoArgs{0, 0};
constexpr Arity kAnyArgs{0, kAnyCount};
constexpr Arity kListArg{1, 1};  // the iterations read the list from "args"

// special_forms indexes this array with emplace, which keeps the first of a repeated name, so each
// name must appear once.
constexpr SpecialForm kSpecialForms[] = {
    {"literal", kLiteralKeys, kNoArgs, form_literal},
    {"get", kGetKeys, kNoArgs, form_get},
    {"let", kLetKeys, kNoArgs, form_let},
    {"if", kIfKeys, kNoArgs, form_if},
    {"and", kArgsKeys, kAnyArgs, form_and},
    {"or", kArgsKeys, kAnyArgs, form_or},
    {"coalesce", kArgsKeys, kAnyArgs, form_coalesce},
    {"record", kRecordKeys, kNoArgs, form_record},
    {"call", kCallKeys, kAnyArgs, form_call},
    {"error", kErrorKeys, kNoArgs, form_error},
    {"flags", kFlagsKeys, kNoArgs, form_flags},
    {"map", kIterationKeys, kListArg, form_iterate<Iteration::Map>},
    {"filter", kIterationKeys, kListArg, form_iterate<Iteration::Filter>},
    {"find", kIterationKeys, kListArg, form_iterate<Iteration::Find>},
    {"count", kIterationKeys, kListArg, form_iterate<Iteration::Count>},
    {"any", kIterationKeys, kListArg, form_iterate<Iteration::Any>},
    {"all", kIterationKeys, kListArg, form_iterate<Iteration::All>},
};

const std::unordered_map<std::string_view, const SpecialForm*>& special_forms() {
  // Built once, on first use. It holds pointers into the static array, so they stay valid for the
  // program's lifetime.
  static const std::unordered_map<std::string_view, const SpecialForm*> forms = [] {
    std::unordered_map<std::string_view, const SpecialForm*> m;
    for (const SpecialForm& f : kSpecialForms) m.emplace(f.name, &f);
    return m;
  }();
  return forms;
}

Eval apply(RuleContext& ctx, const Value& op, std::string_view name) {
  const auto& forms = special_forms();
  // A special form takes precedence over a library function of the same name.
  if (auto it = forms.find(name); it != forms.end()) return it->second->run(ctx, op);
  Function fn = find_function(name);
  if (fn == nullptr) return rule_error("unknown expression op " + std::string(name));
  auto args = evaluate_args(ctx, op);
  if (!args.ok()) return std::move(args).error();
  // A library function receives already-evaluated arguments together with the operation and the
  // context.
  return fn(CallArgs{args.value(), op, ctx});
}

}  // namespace

bool special_form(std::string_view name) noexcept { return special_forms().count(name) > 0; }

const SpecialForm* find_special_form(std::string_view name) noexcept {
  auto it = special_forms().find(name);
  return it == special_forms().end() ? nullptr : it->second;
}

std::span<const SpecialForm> special_form_table() noexcept { return kSpecialForms; }

const Value* select_step(const Value& current, const Value& segment) noexcept {
  // On an object, a segment that is not a string reads as "", per text access.
  if (current.is_object()) return current.find(segment.as_string());
  if (current.is_array()) {
    std::uint64_t i;
    // An index given as a signed or float number selects nothing, as does one past the end:
    // segment 2 on a two-element array gives nullptr.
    if (segment.is_uint()) {
      i = segment.as_uint();
    } else if (!segment.is_string() || !parse_index(segment.as_string(), i)) {
      return nullptr;
    }
    if (i >= current.size()) return nullptr;
    return &current[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

Eval evaluate_member(RuleContext& ctx, const Value& object, std::string_view key) {
  const Value* expr = object.find(key);
  if (expr == nullptr) return Value();
  return evaluate(ctx, *expr);
}

std::uint64_t feature_mask(const RuleContext& ctx, std::string_view group, std::string_view flag) {
  // Reads the newest "rules" binding; any missing step gives 0. int_bits turns the stored value
  // into bits, so the string "4" gives 4.
  const Value* rules = ctx.lookup_variable("rules");
  if (rules == nullptr) return 0;
  const Value* mask = rules->get("features").get(group).find(flag);
  if (mask == nullptr) return 0;
  return int_bits(*mask);
}

Eval evaluate(RuleContext& ctx, const Value& expr) {
  if (expr.is_object()) {
    const Value* op = expr.find("op");
    if (op != nullptr && op->is_string()) {
      // When entering fails, the error returns before apply and leave is not called, since nothing
      // was entered.
      if (auto s = ctx.enter(); !s.ok()) return std::move(s).error();
      Eval r = apply(ctx, expr, op->as_string());
      // Leave runs whatever apply returned, and the result is charged only after it and only on
      // success.
      ctx.leave();
      if (!r.ok()) return r;
      if (auto c = ctx.charge(r.value()); !c.ok()) return std::move(c).error();
      return r;
    }
  }
  // Literals are charged as well, so a large literal costs as much as a computed value of the same
  // size.
  if (auto c = ctx.charge(expr); !c.ok()) return std::move(c).error();
  return expr;
}

}  // namespace kovi::expr
