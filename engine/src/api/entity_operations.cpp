/*
 * Handlers for the entity operations. Each reads the request's "plan" member first and returns
 * that error if it fails. It then passes request members and the rule pack document to the entity
 * subsystem. op_read also turns "total" into a number and refuses non-finite values, and op_write
 * returns the action's DP writes as a JSON array in their original order.
 */
#include "api/entity_operations.h"

#include <cmath>

#include "entity/entity_actions.h"
#include "entity/entity_state.h"
#include "entity/on_update.h"
#include "expr/conversions.h"
#include "plan/plan.h"

namespace kovi {

using json::Value;

namespace {

// Request::record reports a plan that fails to read as a request error prefixed "plan: ", so
// callers can tell which member was at fault.
Result<plan::Plan> request_plan(const Request& req) { return req.record("plan", plan::read_plan); }

}  // namespace

Result<Value> op_read(const Request& req) {
  Result<plan::Plan> plan = request_plan(req);
  if (!plan.ok()) return std::move(plan).error();
  double total = expr::to_number(req.member("total"));
  // Only a text such as "inf" or "nan" gets here; JSON has no number for
  // it, so no state could show it.
  if (!std::isfinite(total)) return request_error("total must be a finite number");
  // A failure while reading the state is reported as an invalid error that carries only the
  // evaluation's message.
  expr::Eval state = entity::read_state(*plan, req.member("status"), req.rules->document, total);
  if (!state) return invalid_error(std::move(state).error().message);
  return std::move(state).value();
}

Result<Value> op_write(const Request& req) {
  Result<plan::Plan> plan = request_plan(req);
  if (!plan.ok()) return std::move(plan).error();
  auto writes =
      entity::run_action(*plan, req.text("action"), req.member("args"), req.member("status"), req.rules->document);
  if (!writes.ok()) return std::move(writes).error();
  return Value::array_from(writes.value());
}

Result<Value> op_on_update(const Request& req) {
  Result<plan::Plan> plan = request_plan(req);
  if (!plan.ok()) return std::move(plan).error();
  return entity::on_update(*plan, req.member("slot"), req.member("changed"), req.member("status"),
                           req.member("timestamps"), req.rules->document);
}

}  // namespace kovi
