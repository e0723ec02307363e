/*
 * Runs the four machine statements and collects what they produce. machine_statement finds the
 * statement's form in the table, then calls its runner with the statement's naming member. Each
 * runner evaluates its expressions in the rule context. The result goes into the "state" binding
 * or into MachineOutputs. Emits and timers are kept unique by name with a linear scan, while sends
 * are appended in order. PathSegments hands out a set path's segments lazily, and assigns_state
 * shares it with run_set.
 */
#include "machine/machine_statements.h"

#include <cmath>

#include "data/dp_write.h"
#include "expr/conversions.h"
#include "expr/evaluate.h"

namespace kovi::machine {

using expr::Eval;
using expr::RuleContext;
using expr::rule_error;
using expr::Step;
using expr::StepResult;

// A repeated name overwrites its entry in place, so it keeps its first position: emitting a, b, a
// leaves [a, b] with a's latest value.
void MachineOutputs::emit(std::string_view name, Value value) {
  for (Emitted& e : emits) {
    if (e.name == name) {
      e.value = std::move(value);
      return;
    }
  }
  emits.push_back(Emitted{std::string(name), std::move(value)});
}

// Same rule as emit; a cancel (no delay) replaces an earlier arming of that name.
void MachineOutputs::timer(std::string_view name, std::optional<double> delay) {
  for (TimerRequest& t : timers) {
    if (t.name == name) {
      t.delay = delay;
      return;
    }
  }
  timers.push_back(TimerRequest{std::string(name), delay});
}

namespace {

// The segments of a "set" path, one at a time: a string split at every
// ".", or the elements of an array read as text. Paths may be very long,
// so they are never split into a list first.
class PathSegments {
 public:
  explicit PathSegments(const Value& path) noexcept : path_(path) {}

  bool next(std::string_view& segment) noexcept {
    if (path_.is_string()) {
      // npos marks that the last segment of a string path has already been handed out.
      if (pos_ == std::string_view::npos) return false;
      std::string_view text = path_.as_string();
      std::size_t dot = text.find('.', pos_);
      // No more dots: the rest is the last segment; "state.x" yields "state" then "x", and
      // "state." yields "state" then an empty segment.
      if (dot == std::string_view::npos) {
        segment = text.substr(pos_);
        pos_ = std::string_view::npos;
      } else {
        segment = text.substr(pos_, dot - pos_);
        pos_ = dot + 1;
      }
      return true;
    }
    if (path_.is_array() && pos_ < path_.size()) {
      segment = expr::text_of(path_[pos_++]);
      return true;
    }
    return false;
  }

 private:
  const Value& path_;
  std::size_t pos_ = 0;
};

StepResult run_set(const Value& statement, const Value& path_member, RuleContext& ctx, MachineOutputs&) {
  PathSegments path(path_member);
  std::string_view segment;
  // The path is checked before the value is evaluated, so no expression runs for a rejected path.
  if (!path.next(segment) || segment != "state") return rule_error(kStateOnly);
  Eval v = expr::evaluate_member(ctx, statement, "value");
  if (!v) return std::move(v).error();
  expr::Binding* state = ctx.find_binding("state");
  if (state == nullptr) return rule_error(kNoState);

  // A bare "state" path replaces the whole state; clearing ref is what run_machine reads as a
  // change.
  if (!path.next(segment)) {
    state->owned = std::move(v).value();
    state->ref = nullptr;
    return Step::Continue;
  }
  // The state is changed in place; a state held by reference becomes the
  // binding's own value first.
  if (state->ref != nullptr) {
    // Copying first leaves the referenced value, the machine's stored state during run_machine,
    // untouched until the run succeeds.
    state->owned = *state->ref;
    state->ref = nullptr;
  }
  Value* slot = &state->owned;
  do {
    // Any slot on the way that is not an object, including the state itself, is replaced by an
    // empty object.
    if (!slot->is_object()) *slot = Value::object();
    slot = &slot->slot(segment);
  } while (path.next(segment));
  *slot = std::move(v).value();
  return Step::Continue;
}

StepResult run_emit(const Value& statement, const Value& name, RuleContext& ctx, MachineOutputs& outputs) {
  Eval v = expr::evaluate_member(ctx, statement, "value");
  if (!v) return std::move(v).error();
  outputs.emit(expr::text_of(name), std::move(v).value());
  return Step::Continue;
}

StepResult run_timer(const Value& statement, const Value& name, RuleContext& ctx, MachineOutputs& outputs) {
  Eval after = expr::evaluate_member(ctx, statement, "after");
  if (!after) return std::move(after).error();
  const Value& a = after.value();
  if (!valid_timer_delay(a)) return rule_error(kBadTimerDelay);
  std::optional<double> delay;
  // valid_timer_delay has already limited the value to null or a finite nonnegative number.
  if (!a.is_null()) delay = a.as_double();
  outputs.timer(expr::text_of(name), delay);
  return Step::Continue;
}

StepResult run_send(const Value&, const Value& send, RuleContext& ctx, MachineOutputs& outputs) {
  Eval write = data::evaluate_send(ctx, send);
  if (!write) return std::move(write).error();
  outputs.sends.push_back(std::move(write).value());
  return Step::Continue;
}

constexpr std::string_view kSetKeys[] = {"set", "value"};
constexpr std::string_view kEmitKeys[] = {"emit", "value"};
constexpr std::string_view kTimerKeys[] = {"timer", "after"};
constexpr std::string_view kSendKeys[] = {"send"};

constexpr MachineStatement kMachineStatements[] = {
    {{"set", kSetKeys}, run_set},
    {{"emit", kEmitKeys}, run_emit},
    {{"timer", kTimerKeys}, run_timer},
    {{"send", kSendKeys, data::kDpWriteMembers}, run_send},
};

}  // namespace

std::span<const MachineStatement> machine_statement_table() { return kMachineStatements; }

bool assigns_state(const Value& path) noexcept {
  PathSegments segments(path);
  std::string_view first;
  return segments.next(first) && first == "state";
}

bool valid_timer_delay(const Value& after) noexcept {
  if (after.is_null()) return true;
  if (!after.is_number()) return false;
  double d = after.as_double();
  // -0 counts as 0; NaN fails the comparison.
  return std::isfinite(d) && d >= 0;
}

StepResult machine_statement(const Value& statement, RuleContext& ctx, MachineOutputs& outputs) {
  const MachineStatement* s = expr::find_statement(machine_statement_table(), statement);
  if (s == nullptr) return rule_error(kUnknownStatement);
  return s->run(statement, *statement.find(s->form.name), ctx, outputs);
}

}  // namespace kovi::machine
