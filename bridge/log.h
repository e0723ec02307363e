// The bridge's log: one line per event worth a person's attention, on
// standard error, with its level. Debug lines are written only with
// --verbose. Lines from different threads never interleave (each line is
// one write). Nothing secret is ever passed here: the broker password is
// read into the transport's options and never formatted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovi::bridge {

enum class Level { Debug, Info, Warn, Error };

void set_verbose(bool verbose) noexcept;
bool verbose() noexcept;

void log(Level level, std::string_view message);

inline void log_debug(std::string_view m) {
  if (verbose()) log(Level::Debug, m);
}
inline void log_info(std::string_view m) { log(Level::Info, m); }
inline void log_warn(std::string_view m) { log(Level::Warn, m); }
inline void log_error(std::string_view m) { log(Level::Error, m); }

// A line about one message from outside (a refusal, a failed step): at
// most 20 such lines a second are written, and the next line written
// says how many were left out, so that a flood of bad messages cannot
// flood the log.
void log_message_problem(Level level, std::string_view message);

// Text from outside (a payload, a topic) shown in a log line: at most
// `limit` bytes, control characters escaped, so that a hostile message
// cannot forge lines or flood the log.
std::string shown(std::string_view text, std::size_t limit = 200);

}  // namespace kovi::bridge
