/*
 * Builds each log line from a UTC timestamp with milliseconds, the level's name and the message,
 * and writes it to standard error with as few write calls as the pipe allows, normally one. A
 * process-wide atomic flag holds the verbose setting that the header's debug helper reads.
 * log_message_problem puts a cap of 20 lines per window in front of log, counting the dropped
 * lines under a mutex and reporting that count on the next line it lets through. shown prepares
 * outside text for such lines.
 */
#include "log.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace kovi::bridge {

namespace {
std::atomic<bool> g_verbose{false};

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "?";
}
}  // namespace

void set_verbose(bool v) noexcept { g_verbose.store(v, std::memory_order_relaxed); }
bool verbose() noexcept { return g_verbose.load(std::memory_order_relaxed); }

void log(Level level, std::string_view message) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // Milliseconds within the current second, taken from the same time point as the whole seconds;
  // an epoch time of 1234567 ms gives 567.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // gmtime_r fills the local tm rather than a shared static buffer, so concurrent log calls do not
  // race here.
  gmtime_r(&secs, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string line(stamp);
  line += level_name(level);
  line += ": ";
  line += message;
  line += '\n';
  // One write per line; a short write (a pipe) is finished, errors dropped.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    // On an error or a zero-byte write the rest of the line is dropped, not retried.
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void log_message_problem(Level level, std::string_view message) {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point second{};
  static int written = 0;
  static std::uint64_t left_out = 0;
  std::string line;
  {
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // The window restarts at the first call made at least one second after the previous window
    // began, not on calendar seconds; second starts at the clock's epoch, so the very first call
    // opens a window.
    if (now - second >= std::chrono::seconds(1)) {
      second = now;
      written = 0;
    }
    // From the 21st call in a window on, the line is only counted; the count is attached to the
    // next line written, in this window or a later one.
    if (++written > 20) {
      ++left_out;
      return;
    }
    line.assign(message);
    if (left_out != 0) {
      line += " (" + std::to_string(left_out) + " more such lines left out)";
      left_out = 0;
    }
  }
  // Written outside the lock, so a slow write does not hold other callers at the mutex.
  log(level, line);
}

std::string shown(std::string_view text, std::size_t limit) {
  std::string out;
  const std::size_t n = text.size() < limit ? text.size() : limit;
  out.reserve(n + 8);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes below space and DEL become \xNN, so a newline shows as \x0a; bytes from 0x80 up pass
    // through unchanged.
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace kovi::bridge
