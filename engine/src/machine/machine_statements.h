// The statements of machine programs (declarative converters): "set"
// assigns into the machine's state, "emit" publishes a property value,
// "timer" arms or cancels a timer, "send" queues a data point write.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expr/program.h"

namespace kovi::machine {

using json::Value;

inline constexpr const char* kUnknownStatement = "unknown rule statement";
inline constexpr const char* kStateOnly = "rules can assign only state slots";
inline constexpr const char* kBadTimerDelay = "timer delay must be a finite nonnegative number or null";
inline constexpr const char* kNoState = "no state";

struct Emitted {
  std::string name;
  Value value;
};

struct TimerRequest {
  std::string name;
  std::optional<double> delay;  // none cancels the timer
};

// What one machine run produces. A name emitted or timed again replaces its
// earlier value and keeps its first position.
struct MachineOutputs {
  std::vector<Emitted> emits;
  std::vector<TimerRequest> timers;
  std::vector<Value> sends;  // DP write requests {"code", "value"}, in statement order

  void emit(std::string_view name, Value value);
  void timer(std::string_view name, std::optional<double> delay);
};

// A machine statement: how programs write it and how it runs (given the
// statement and its naming member).
struct MachineStatement {
  expr::StatementForm form;
  expr::StepResult (*run)(const Value& statement, const Value& member, expr::RuleContext& ctx,
                          MachineOutputs& outputs);
};

// The machine statements, in the order a statement is recognised: "set"
// {set, value}, "emit" {emit, value}, "timer" {timer, after}, "send" {send}.
// The runner and the static check of declarative converters share it.
std::span<const MachineStatement> machine_statement_table();

// True when a "set" path assigns into the state: its first segment (the
// text up to the first ".", or the first element of an array read as
// text) is "state".
bool assigns_state(const Value& path) noexcept;

// True when a timer delay may be used: null (cancel the timer) or a finite
// number that is not negative.
bool valid_timer_delay(const Value& after) noexcept;

// One machine statement; never answers Stop.
expr::StepResult machine_statement(const Value& statement, expr::RuleContext& ctx, MachineOutputs& outputs);

// The machine statement set for the program runner. It holds nothing, so
// one instance serves every run.
class MachineStatements final : public expr::StatementSet<MachineOutputs> {
 public:
  expr::StepResult execute(const Value& statement, expr::RuleContext& ctx, MachineOutputs& outputs) override {
    return machine_statement(statement, ctx, outputs);
  }
};

}  // namespace kovi::machine
