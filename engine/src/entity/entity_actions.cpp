/*
 * Turns an entity action into DP write requests by running the rule pack's action program for its
 * name, or the "*" program, in a plan context. run_action first computes the entity's state with
 * total 0 in that same PlanEnv, then binds "action", "args" and "state" and hands the program to
 * the expression runner with an ActionStatements set. The set looks each statement up in a
 * three-entry table. "command" and "send" append writes to ActionOutputs in statement order, while
 * "fail" ends the run. Writes are returned only when the whole run succeeds.
 */
#include "entity/entity_actions.h"

#include <string>

#include "data/dp_write.h"
#include "entity/entity_state.h"
#include "entity/plan_env.h"
#include "expr/conversions.h"
#include "expr/evaluate.h"
#include "json/writer.h"
#include "plan/resolve_use.h"

namespace kovi::entity {

using expr::Eval;
using expr::RuleContext;
using expr::Step;
using expr::StepResult;
using json::Value;

namespace {

constexpr const char* kNoWritePath = "no write path";

// The role is evaluated before the value, so a failing role expression is the one reported.
// plan_command's errors (Unsupported for an unknown role, Refused for a value it cannot encode)
// are wrapped as rule errors so the runner stops.
StepResult run_command(const ActionStatements& set, const Value&, const Value& command, RuleContext& ctx,
                       ActionOutputs& outputs) {
  Eval role = expr::evaluate_member(ctx, command, "role");
  if (!role) return std::move(role).error();
  Eval value = expr::evaluate_member(ctx, command, "value");
  if (!value) return std::move(value).error();
  Result<Value> write = plan_command(set.plan(), expr::text_of(role.value()), value.value());
  if (!write.ok()) return expr::rule_error(std::move(write).error());
  outputs.writes.push_back(std::move(write).value());
  return Step::Continue;
}

// No role or encoding is involved: whatever evaluate_send builds from the statement is appended as
// it is.
StepResult run_send(const ActionStatements&, const Value&, const Value& send, RuleContext& ctx,
                    ActionOutputs& outputs) {
  Eval write = data::evaluate_send(ctx, send);
  if (!write) return std::move(write).error();
  outputs.writes.push_back(std::move(write).value());
  return Step::Continue;
}

// If the message expression itself fails, that error is returned instead of a refusal; a message
// evaluating to "busy" ends the run as Refused "busy".
StepResult run_fail(const ActionStatements&, const Value&, const Value& fail, RuleContext& ctx, ActionOutputs&) {
  Eval message = expr::evaluate(ctx, fail);
  if (!message) return std::move(message).error();
  return expr::rule_error(refused_error(expr::to_text(message.value())));
}

// Each form has its statement key and, for command and send, the operand members it takes; fail
// has no operand list.
constexpr std::string_view kCommandKeys[] = {"command"};
constexpr std::string_view kCommandOperands[] = {"role", "value"};
constexpr std::string_view kSendKeys[] = {"send"};
constexpr std::string_view kFailKeys[] = {"fail"};

// The table's order is the order find_statement tries the forms.
constexpr ActionStatement kActionStatements[] = {
    {{"command", kCommandKeys, kCommandOperands}, run_command},
    {{"send", kSendKeys, data::kDpWriteMembers}, run_send},
    {{"fail", kFailKeys}, run_fail},
};

}  // namespace

std::span<const ActionStatement> action_statement_table() { return kActionStatements; }

// The result pairs the role's DP code with the encoded value; the encoder's message is copied into
// the Refused error.
Result<Value> plan_command(const plan::Plan& plan, std::string_view role, const Value& value) {
  const data::Role* r = plan.role(role);
  if (r == nullptr) return unsupported_error(std::string(role) + " not available");
  auto encoded = data::encode(*r, value);
  if (!encoded.ok()) return refused_error(std::string(encoded.error().message));
  return data::dp_write(Value(r->code), std::move(encoded).value());
}

// An unmatched statement is Invalid and quotes the statement's JSON text. Otherwise run gets the
// member stored under the matched form's name.
StepResult ActionStatements::execute(const Value& statement, RuleContext& ctx, ActionOutputs& outputs) {
  const ActionStatement* s = expr::find_statement(action_statement_table(), statement);
  if (s == nullptr) return expr::rule_error(invalid_error("unknown action statement " + json::to_json(statement)));
  return s->run(*this, statement, *statement.find(s->form.name), ctx, outputs);
}

// The exact name is tried before "*"; "turn_on" against actions {"*": ...} runs the "*" program.
// No entity, or neither program, is Unsupported "no write path".
Result<std::vector<Value>> run_action(const plan::Plan& plan, std::string_view name, const Value& args,
                                      const Value& status, const Value& rules) {
  const Value* entity = entity_of(plan, rules);
  if (entity == nullptr) return unsupported_error(kNoWritePath);
  const Value& actions = plan::resolve_use(rules, entity->get("actions"));
  const Value* program = actions.find(name);
  if (program == nullptr) program = actions.find("*");
  if (program == nullptr) return unsupported_error(kNoWritePath);

  // One context serves both: the state is computed on top of the plan's
  // bindings, which then stay for the action.
  PlanEnv ctx(plan, status, rules);
  // A failing state keeps only its message, as an Invalid error.
  expr::Eval state = state_in(ctx, plan, rules, 0.0);
  if (!state) return invalid_error(std::move(state).error().message);
  // These are bound after state_in has removed its own bindings and renewed the budgets, so the
  // program sees them and starts on fresh budgets.
  ctx.bind("action", Value(name));
  ctx.bind_ref("args", args);
  ctx.bind("state", std::move(state).value());

  ActionStatements statements(plan);
  ActionOutputs outputs;
  // Writes gathered before a failing statement are dropped with the outputs.
  expr::RunResult run = expr::run_program(plan::resolve_use(rules, *program), ctx, statements, outputs);
  if (!run.ok()) return expr::engine_error(std::move(run).error(), ErrorKind::Invalid);
  return std::move(outputs.writes);
}

}  // namespace kovi::entity
