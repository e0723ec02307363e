/*
 * Runs one step of a cover's motion tracker. cover_step takes the numeric position from the
 * decoded codes, moves the stored last position into `previous`, and dispatches on the tracker's
 * mode. In Inferred mode the step follows commands, targets and position reports and keeps state,
 * target and by_word between steps. Every other mode goes to reported_step, which trusts the
 * device's command reports or shows the rest state the position implies. Each step edits the
 * Motion in place and returns at most one property, plus what the driver should do with the settle
 * timer, whose expiry comes back as a settle-mode step.
 */
#include "driver/cover/cover_step.h"

#include <algorithm>
#include <optional>
#include <string>

#include "expr/conversions.h"

namespace kovi::cover {

using json::Value;

namespace {

// An unknown state (nullopt) counts as not moving.
bool moving(std::optional<MotionState> s) noexcept {
  return s == MotionState::Opening || s == MotionState::Closing;
}

// A role the tracker lacks never counts as changed.
bool among(std::span<const std::string_view> changed, const std::optional<std::string>& code) {
  return code && std::find(changed.begin(), changed.end(), *code) != changed.end();
}

// The state the words give a command value: stop, open or close (compared
// in that order), none for any other value.
enum class Word : std::uint8_t { None, Stop, Open, Close };
// Words are compared stop, open, close, so a value that two words share reads as the earlier word.
Word word_of(const Motion& m, const Value& v) {
  if (json::same(v, m.words.get("stop"))) return Word::Stop;
  if (json::same(v, m.words.get("open"))) return Word::Open;
  if (json::same(v, m.words.get("close"))) return Word::Close;
  return Word::None;
}

// The state a known position shows at rest.
MotionState at_rest(double p) noexcept {
  // A position of 0 or below shows closed, 100 or above shows open, and anything between (say
  // 37.5) shows stopped.
  return p <= 0 ? MotionState::Closed : p >= 100 ? MotionState::Open : MotionState::Stopped;
}

Value published(const Motion& m, MotionState s) {
  Value props = Value::object(1);
  props.append(m.prop, Value(json::enum_name(s)));
  return props;
}

CoverStepResult inferred_step(Motion& m, const Value& codes, std::span<const std::string_view> changed, bool active,
                              bool settle_mode, std::optional<double> p, std::optional<double> previous) {
  std::optional<MotionState> n;
  // On settle-timer expiry only a moving tracker changes, and it becomes Stopped. A resting
  // tracker returns an empty result and no timer instruction.
  if (settle_mode) {
    if (!moving(m.state)) return {};
    n = MotionState::Stopped;
  } else if (active) {
    // The command is checked before the target and the target before the position, so a report
    // changing several codes follows only the first one that matches.
    if (among(changed, m.command)) {
      switch (word_of(m, codes.get(*m.command))) {
        case Word::Stop: n = MotionState::Stopped; break;
        case Word::Open:
          n = MotionState::Opening;
          // A move started by a word aims at the end. by_word lets later position reports correct
          // the direction, which a target-driven move never does.
          m.target = 100.0;
          m.by_word = true;
          break;
        case Word::Close:
          n = MotionState::Closing;
          m.target = 0.0;
          m.by_word = true;
          break;
        case Word::None: break;
      }
    } else if (among(changed, m.target_code) && p) {
      // A numeric target is compared with the known position. From p 40, target 70 gives Opening,
      // 20 gives Closing, and 40 gives Stopped at once.
      const Value& t = codes.get(*m.target_code);
      if (t.is_number()) {
        const double target = t.as_double();
        m.target = target;
        m.by_word = false;
        n = target == *p ? MotionState::Stopped : target > *p ? MotionState::Opening : MotionState::Closing;
      }
    } else if (among(changed, m.position) && p) {
      if (moving(m.state)) {
        // If positions run against a word-started move, the state follows them. For example,
        // Opening with previous 60 and p 55 becomes Closing, with target 0.
        if (m.by_word && previous && *previous != *p) {
          const MotionState direction = *p > *previous ? MotionState::Opening : MotionState::Closing;
          if (direction != m.state) {
            n = direction;
            m.target = direction == MotionState::Opening ? 100.0 : 0.0;
          }
        }
        if (m.target) {
          const MotionState s = n ? *n : *m.state;
          // Reaching or passing the target stops the move. For example, Closing toward 30 stops
          // when p reads 28.
          if ((s == MotionState::Opening && *p >= *m.target) || (s == MotionState::Closing && *p <= *m.target))
            n = MotionState::Stopped;
        }
      } else {
        // A position change while the tracker is not moving settles it to the rest state that the
        // position implies.
        n = MotionState::Stopped;
      }
    }
    // At either end a move toward that end stops, whichever code changed, even when this step set
    // the move.
    if (p) {
      const std::optional<MotionState> s = n ? n : m.state;
      if ((*p <= 0 && s == MotionState::Closing) || (*p >= 100 && s == MotionState::Opening)) n = MotionState::Stopped;
    }
  } else if (p && (among(changed, m.command) || among(changed, m.position) || among(changed, m.target_code))) {
    // A report the device did not send on its own that touches any tracked code, with a known
    // position, always stops the tracker.
    n = MotionState::Stopped;
  }

  CoverStepResult r;
  // While moving, every non-settle step asks for the timer to be set again, so the delay restarts
  // on each report. Once at rest it asks for a cancel.
  const bool timed = m.settle > 0 && !settle_mode;
  if (moving(n ? n : m.state)) {
    if (timed) {
      r.settle = SettleInstruction::Set;
      r.delay = m.settle;
    }
  } else if (timed) {
    r.settle = SettleInstruction::Cancel;
  }
  // With no new state no property is published, but the timer instruction still goes back.
  if (!n) return r;
  m.state = n;
  if (*n == MotionState::Stopped) {
    m.target.reset();
    m.by_word = false;
    // A stop is shown as the rest state of the position (open, closed or stopped), or as "stopped"
    // when no position is known.
    r.props = published(m, p ? at_rest(*p) : MotionState::Stopped);
  } else {
    r.props = published(m, *n);
  }
  return r;
}

CoverStepResult reported_step(Motion& m, const Value& codes, std::span<const std::string_view> changed, bool active,
                              std::optional<double> p) {
  // Only changes to the command or the position matter here. Target reports are ignored in these
  // modes.
  const bool command_changed = among(changed, m.command);
  if (!command_changed && !among(changed, m.position)) return {};
  if (m.mode == StateSource::Control) {
    if (active && command_changed) {
      std::optional<MotionState> s;
      switch (word_of(m, codes.get(*m.command))) {
        case Word::Stop: s = MotionState::Stopped; break;
        // "invert_reported_motion" swaps the direction that an open or close word reports, not the
        // words themselves.
        case Word::Open: s = m.invert_report ? MotionState::Closing : MotionState::Opening; break;
        case Word::Close: s = m.invert_report ? MotionState::Opening : MotionState::Closing; break;
        case Word::None: break;
      }
      if (s) {
        m.state = s;
        CoverStepResult r;
        r.props = published(m, *s);
        return r;
      }
    }
    // In Control mode a moving state lasts through position reports and through command reports
    // the device did not send on its own. Only a word reported on its own changes it.
    if (moving(m.state)) return {};
  }
  // Otherwise all tracked memory is cleared and the rest state of the position is published, or
  // null when there is no numeric position. This includes last, so the next inferred step has no
  // previous position.
  m.state.reset();
  m.target.reset();
  m.last.reset();
  m.by_word = false;
  CoverStepResult r;
  r.props = Value::object(1);
  r.props.append(m.prop, p ? Value(json::enum_name(at_rest(*p))) : Value());
  return r;
}

}  // namespace

CoverStepResult cover_step(Motion& m, const Value& codes, std::span<const std::string_view> changed, bool active,
                           bool settle_mode) {
  std::optional<double> p;
  std::optional<double> previous;
  // A missing or non-numeric position leaves last untouched. Because of that, `previous` is always
  // the last numeric report.
  if (m.position) {
    const Value& v = codes.get(*m.position);
    if (v.is_number()) {
      p = v.as_double();
      previous = m.last;
      m.last = p;
    }
  }
  if (m.mode == StateSource::Inferred) return inferred_step(m, codes, changed, active, settle_mode, p, previous);
  return reported_step(m, codes, changed, active, p);
}

}  // namespace kovi::cover
