// The statements of planning programs (a variant's "steps", an entity's
// "finish", the steps of unused-DP entities), beyond the runner's own:
//   {"role": name, "codes": expr, "types": expr, "prefer": "function",
//    "required": true}            finds the DP that serves a role
//   {"require": expr}             stops the run (the variant does not
//                                 apply) unless the value is truthy
//   {"set": path, "value": expr}  assigns into "identity", "config" or
//   {"set": path, "merge": expr}  "plan"; "merge" assigns each member
//   {"assert": expr, "error": expr}  fails with the error's text unless
//                                 the value is truthy
// A statement with none of these is "unknown spec statement {statement}".
#pragma once

#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/role.h"
#include "expr/program.h"
#include "json/value.h"
#include "plan/plan.h"
#include "platform/text_hash.h"

namespace kovi::plan {

inline constexpr const char* kUnknownSpecStatement = "unknown spec statement ";

// The roles a planning run has chosen, in the order they were first chosen.
class RoleTable {
 public:
  // Stores a role under `name`, replacing an earlier one in its position.
  void put(std::string_view name, data::Role role);
  std::vector<PlanRole> take() && { return std::move(roles_); }

 private:
  std::vector<PlanRole> roles_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> position_;
};

class SpecStatements;

// A planning statement: how programs write it and how it runs.
struct SpecStatement {
  expr::StatementForm form;
  expr::StepResult (*run)(const SpecStatements& set, const json::Value& statement, const json::Value& member,
                          expr::RuleContext& ctx, RoleTable& roles);
};

// The planning statements, in the order a statement is recognised.
std::span<const SpecStatement> spec_statement_table();

// The statement set; it reads the device description the roles are found
// in (which must outlive it).
class SpecStatements final : public expr::StatementSet<RoleTable> {
 public:
  explicit SpecStatements(const json::Value& device) noexcept : device_(device) {}
  expr::StepResult execute(const json::Value& statement, expr::RuleContext& ctx, RoleTable& roles) override;
  const json::Value& device() const noexcept { return device_; }

  // With a place to put it, a statement that stops the run says why there
  // ("require was false: ...", "required role ... found no DP ..."); without
  // one (planning as usual) nothing is written.
  void explain_into(std::string* why) noexcept { why_ = why; }
  bool explaining() const noexcept { return why_ != nullptr; }
  void stopped_because(std::string why) const {
    if (why_ != nullptr) *why_ = std::move(why);
  }

 private:
  const json::Value& device_;
  std::string* why_ = nullptr;
};

}  // namespace kovi::plan
