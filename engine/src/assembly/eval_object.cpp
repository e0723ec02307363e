#include "assembly/eval_object.h"

#include <utility>

#include "expr/evaluate.h"
#include "plan/resolve_use.h"

namespace kovi::assembly {

using json::Value;

expr::Eval eval_object(expr::RuleContext& ctx, const Value& v, const Value& rules) {
  const Value& object = plan::resolve_use(rules, v);
  Value out = Value::object(object.size());
  for (const json::Member& m : object.members()) {
    expr::Eval r = expr::evaluate(ctx, m.value);
    if (!r) return r;
    // Member names are the keys of one object, so each is new.
    if (!r.value().is_null()) out.append(m.key(), std::move(r).value());
  }
  return out;
}

}  // namespace kovi::assembly
