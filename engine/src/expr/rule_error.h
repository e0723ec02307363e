// Failures of the rule language are message texts; an evaluation returns a
// value or the first failure. A statement set may end a run with an engine
// error of its own kind (an action refused, a write the device cannot
// take): the failure then carries that kind up through every enclosing
// program, and the caller keeps it instead of choosing one.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "json/value.h"

namespace kovi::expr {

struct RuleError {
  std::string message;
  std::optional<ErrorKind> kind;  // set when a statement set ended the run with an engine error
};

using Eval = Result<json::Value, RuleError>;
using RuleStatus = Result<Done, RuleError>;

inline RuleError rule_error(std::string message) { return RuleError{std::move(message), std::nullopt}; }
// Ends a run with an engine error, keeping its kind.
inline RuleError rule_error(EngineError error) { return RuleError{std::move(error.message), error.kind}; }

// The engine error of a rule-language failure: the kind it carries, or
// `otherwise` (the kind the caller gives failures of the language itself).
inline EngineError engine_error(RuleError error, ErrorKind otherwise) {
  return EngineError{error.kind.value_or(otherwise), std::move(error.message)};
}
inline RuleStatus rule_ok() { return Done{}; }

// The limits' messages.
inline constexpr const char* kEvaluationLimit = "rule evaluation limit exceeded";
inline constexpr const char* kNestingLimit = "rule nesting limit exceeded";
inline constexpr const char* kValueSizeLimit = "rule value size limit exceeded";
inline constexpr const char* kTextSizeLimit = "rule text size limit exceeded";
inline constexpr const char* kAllocationLimit = "rule allocation limit exceeded";

}  // namespace kovi::expr
