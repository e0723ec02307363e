/*
 * Picks whether output is coloured and wraps text in terminal colour codes, and runs Progress, a
 * status line on standard error drawn by a thread of its own. The caller and that thread share the
 * phase text, the counts and the stop_ and drawn_ flags; the mutex guards the text and flags,
 * while the counts are atomics. The thread waits kQuiet, then redraws every kRedraw until the
 * destructor sets stop_, joins it and clears whatever it drew.
 */
#include "terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kovi_cli {

namespace {

// Set by disable_colour and checked before the cached result, so it turns colour off even after
// colour() has already been called.
bool colour_disabled = false;

constexpr auto kQuiet = std::chrono::milliseconds(300);   // work shorter than this shows no line
constexpr auto kRedraw = std::chrono::milliseconds(100);  // how often the line is redrawn

// Each code is an SGR sequence; paint appends the reset "\x1b[0m" after the text.
const char* code(Paint p) {
  switch (p) {
    case Paint::Time: return "\x1b[2m";
    case Paint::Input: return "\x1b[1m";
    case Paint::Value: return "\x1b[32m";
    case Paint::Message: return "\x1b[35m";
    case Paint::Timer: return "\x1b[33m";
    case Paint::Bad: return "\x1b[31m";
    case Paint::Good: return "\x1b[32m";
    case Paint::Place: return "\x1b[36m";
    case Paint::Heading: return "\x1b[1;33m";
    case Paint::Faint: return "\x1b[2m";
  }
  return "";
}

// Writes all of `text` to standard error, unbuffered, as the progress line
// must reach the terminal at once and never mix with std::cerr's buffer.
void write_err(const std::string& text) {
  std::size_t from = 0;
  while (from < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + from, text.size() - from);
    if (n <= 0) return;
    from += static_cast<std::size_t>(n);
  }
}

}  // namespace

void disable_colour() noexcept { colour_disabled = true; }

bool colour() noexcept {
  if (colour_disabled) return false;
  // The environment and the terminal test run once, on the first call; later changes to them are
  // not seen.
  static const bool on = [] {
    if (std::getenv("NO_COLOR") != nullptr) return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return isatty(STDOUT_FILENO) == 1;
  }();
  return on;
}

std::string paint(Paint p, std::string_view text) {
  // Empty text stays empty rather than becoming a bare pair of escape codes.
  if (!colour() || text.empty()) return std::string(text);
  return std::string(code(p)) + std::string(text) + "\x1b[0m";
}

std::string error_line(std::string_view message) {
  std::string line = paint(Paint::Bad, "error:");
  line += ' ';
  line += message;
  return line;
}

Progress::Progress(std::string what) : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {
  const char* term = std::getenv("TERM");
  // Depends only on standard error and TERM; NO_COLOR and disable_colour do not affect it.
  active_ = isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  if (active_) thread_ = std::thread([this] { draw_loop(); });
}

Progress::~Progress() {
  // An inactive Progress started no thread, so there is nothing to stop or join.
  if (!active_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (drawn_) write_err("\r\x1b[K");
}

void Progress::phase(std::string text) {
  if (!active_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  phase_ = std::move(text);
}

// When active, holding the mutex keeps the draw thread from redrawing between the clear and the
// write. drawn_ is reset so the line is only cleared again once the thread has redrawn it.
void Progress::print(std::string_view text) {
  if (!active_) {
    std::cout << text;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) write_err("\r\x1b[K");
  drawn_ = false;
  std::cout << text;
  std::cout.flush();
}

std::string Progress::line() {
  std::string out = what_;
  if (!phase_.empty()) {
    out += ": ";
    out += phase_;
  }
  // done and total are loaded separately, so they may come from two different count calls. For
  // example, 3 of 8 shows "(37%)" because the division is integer.
  const std::size_t total = total_.load(std::memory_order_relaxed);
  if (total != 0) {
    const std::size_t done = done_.load(std::memory_order_relaxed);
    char count[96];
    std::snprintf(count, sizeof count, " %zu of %zu (%zu%%)", done, total, done * 100 / total);
    out += count;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, ", %.1f s", static_cast<double>(elapsed.count()) / 1000.0);
  out += seconds;
  // One terminal line at most: a line that wraps cannot be drawn over.
  if (out.size() > 76) {
    // Cuts to 73 characters plus "..." for 76 in all. The loop backs up over UTF-8 continuation
    // bytes (10xxxxxx), so a multibyte character is never split.
    std::size_t cut = 73;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "...";
  }
  std::string drawn = "\r\x1b[K";
  drawn += out;
  return drawn;
}

void Progress::draw_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true if stop_ was set within kQuiet, so a short job never draws anything.
  if (wake_.wait_until(lock, start_ + kQuiet, [this] { return stop_; })) return;
  while (!stop_) {
    write_err(line());
    drawn_ = true;
    // Wakes early when the destructor notifies, so it never waits a full redraw interval to exit.
    wake_.wait_for(lock, kRedraw, [this] { return stop_; });
  }
}

}  // namespace kovi_cli
