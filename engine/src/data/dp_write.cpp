/*
 * Builds DP write requests: dp_write assembles the two-member object, and evaluate_send fills it
 * from the evaluated "code" and "value".
 */
#include "data/dp_write.h"

#include <utility>

#include "expr/evaluate.h"

namespace kovi::data {

using json::Value;

Value dp_write(Value code, Value value) {
  Value out = Value::object(2);
  out.append("code", std::move(code));
  out.append("value", std::move(value));
  return out;
}

expr::Eval evaluate_send(expr::RuleContext& ctx, const Value& send) {
  expr::Eval code = expr::evaluate_member(ctx, send, "code");
  // If "code" fails, evaluation stops before "value" is evaluated.
  if (!code) return code;
  expr::Eval value = expr::evaluate_member(ctx, send, "value");
  if (!value) return value;
  return dp_write(std::move(code).value(), std::move(value).value());
}

}  // namespace kovi::data
