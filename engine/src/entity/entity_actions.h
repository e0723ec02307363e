// Entity actions: a host request on an entity ("turn_on", "set_position",
// ...) becomes DP writes through the rule pack's "actions" program for the
// action's name (or its "*" program for every other name).
//
// Failures keep their kind for the host: "no write path" and "{role} not
// available" are Unsupported, a value the DP cannot take and a "fail"
// statement are Refused, everything the rule language reports is Invalid.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "expr/program.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::entity {

// What an action program produces: DP write requests {"code", "value"} in
// statement order.
struct ActionOutputs {
  std::vector<json::Value> writes;
};

class ActionStatements;

// An action statement: how programs write it and how it runs.
struct ActionStatement {
  expr::StatementForm form;
  expr::StepResult (*run)(const ActionStatements& set, const json::Value& statement, const json::Value& member,
                          expr::RuleContext& ctx, ActionOutputs& outputs);
};

// The action statements beyond the runner's own, in the order a statement
// is recognised:
//   {"command": {"role": expr, "value": expr}}  writes a host value to the
//                                               plan's role (encoded)
//   {"send": {"code": expr, "value": expr}}     writes a raw value as is
//   {"fail": expr}                              refuses the action
std::span<const ActionStatement> action_statement_table();

// The statement set; anything outside the table is "unknown action
// statement {statement}" (Invalid). Statements that refuse end the run with
// an engine error of their own kind.
class ActionStatements final : public expr::StatementSet<ActionOutputs> {
 public:
  explicit ActionStatements(const plan::Plan& plan) noexcept : plan_(plan) {}
  expr::StepResult execute(const json::Value& statement, expr::RuleContext& ctx, ActionOutputs& outputs) override;
  const plan::Plan& plan() const noexcept { return plan_; }

 private:
  const plan::Plan& plan_;
};

// The DP write for a host value on one of the plan's roles: {"code": the
// role's DP code, "value": the encoded value}. A role the plan lacks is
// Unsupported "{name} not available"; a value the role cannot encode is
// Refused with the encoding message.
Result<json::Value> plan_command(const plan::Plan& plan, std::string_view role, const json::Value& value);

// Runs the action `name` with `args`: the entity's state (total 0) is
// computed first and bound as "state", with "action" and "args", on top of
// the plan's context. Returns the DP writes, or the first failure (nothing
// partial). `rules` is the rule pack document.
Result<std::vector<json::Value>> run_action(const plan::Plan& plan, std::string_view name, const json::Value& args,
                                            const json::Value& status, const json::Value& rules);

}  // namespace kovi::entity
