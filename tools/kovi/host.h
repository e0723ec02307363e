// Acting as a host, for the tools that drive a device over time: a driver
// created through the host interface, fed inputs at their times, with the
// timers it sets kept and fired when the clock passes their deadlines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace kovi_cli {

// One timed input of a session: {"at": seconds, "input": INPUT}.
struct SessionInput {
  double at = 0;
  kovi::json::Value input;
};

// Reads a session file (JSON Lines of timed inputs, times never going
// back); false after saying on standard error which line is wrong.
bool read_session(const std::string& name, std::vector<SessionInput>& out);

// One step as the host saw it: the time, the input, and the outputs with
// the next state, or the engine's error (the state then stays).
struct HostStep {
  double at = 0;
  kovi::json::Value input;
  kovi::json::Value outputs;  // array
  kovi::json::Value driver;   // the state after the step, when kept; null after an error
  std::string error;
};

class Host {
 public:
  // Installs `rules` under a private id and creates the driver of `device`
  // with `options`; nothing (after saying why on standard output, as the
  // engine's error) when either fails.
  static std::optional<Host> start(kovi::json::Value rules, const kovi::json::Value& device,
                                   const kovi::json::Value& options);

  // Feeds `input` at time `at`, first the timers due by then, in deadline
  // order (timers set earlier first on a tie). `seen` gets every step.
  void feed(double at, kovi::json::Value input, const std::function<void(const HostStep&)>& seen);

  // Feeds `input` at time `at` alone, firing no timer (a recorded step:
  // the timers were recorded as inputs of their own).
  void feed_exactly(double at, kovi::json::Value input, const std::function<void(const HostStep&)>& seen) {
    step(at, std::move(input), seen);
  }

  // Lets the clock run on after the last input: the pending timers fire,
  // at most `limit` of them.
  void run_out(const std::function<void(const HostStep&)>& seen, int limit = 100);

  // The device's own status as a full-state report, keyed by DP id.
  kovi::json::Value status_report() const;

  const kovi::json::Value& driver() const noexcept { return driver_; }
  const kovi::json::Value& created() const noexcept { return created_; }
  const std::string& fingerprint() const noexcept { return fingerprint_; }
  const kovi::json::Value& device() const noexcept { return device_; }
  bool failed() const noexcept { return failed_; }
  // Whether each HostStep carries a copy of the state after it (recording).
  void keep_states(bool keep) noexcept { keep_states_ = keep; }

 private:
  struct Pending {
    std::string name;
    double deadline;
    std::uint64_t order;
  };
  void step(double at, kovi::json::Value input, const std::function<void(const HostStep&)>& seen);
  bool fire_due(double before, bool inclusive, const std::function<void(const HostStep&)>& seen);

  std::string rules_id_;
  kovi::json::Value rules_;  // to say where a rule program failed
  std::string fingerprint_;
  kovi::json::Value device_;
  kovi::json::Value driver_;
  kovi::json::Value created_;
  std::vector<Pending> pending_;
  std::uint64_t order_ = 0;
  bool failed_ = false;
  bool keep_states_ = false;
};

// A readable line for an input ("message passive {"1":55}") and for an
// output ("position = 55", "timer c0:settle in 30 s", ...).
std::string describe_input(const kovi::json::Value& input);
std::string describe_output(const kovi::json::Value& output);

}  // namespace kovi_cli
