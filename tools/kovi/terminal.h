// What the tool does differently on a terminal: colour in the output a
// person reads, and a progress line on standard error during long work.
// Piped output stays plain text, byte for byte what it is without colour.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kovi_cli {

// Colour is used on standard output when it is a terminal, unless
// `--no-color` was given or the environment variable NO_COLOR is set (to
// any value, the empty one too), or TERM is "dumb".
void disable_colour() noexcept;
bool colour() noexcept;

// What a piece of text is, for its colour.
enum class Paint {
  Time,     // the clock of a timeline line
  Input,    // what the host fed the driver
  Value,    // a property's new value
  Message,  // a message sent to the device
  Timer,    // timers set, cancelled, fired
  Bad,      // a rejected command, an error, a finding, a value that was
  Good,     // "ok", a value now, nothing differs
  Place,    // a place in a pack or a value: entities.light.layout[1], outputs[0].value
  Heading,  // a step of a replay, a section's title
  Faint,    // what matters less: the watcher's status line
};

// `text` in the paint's colour when colour() is on; `text` itself otherwise.
std::string paint(Paint p, std::string_view text);

// "error: MESSAGE" as every command prints an engine error on standard
// output, the word in colour on a terminal.
std::string error_line(std::string_view message);

// A progress line on standard error while long work goes on: drawn only
// when standard error is a terminal, only once the work has taken longer
// than a moment (a quick run shows nothing), redrawn in place a few times a
// second from a thread of its own, and cleared when the work ends (at
// destruction), so that nothing of it stays on the screen or reaches a
// pipe. The work reports what it is doing with `phase` and `count`.
class Progress {
 public:
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // What is being done now ("reading the programs").
  void phase(std::string text);
  // Prints `text` on standard output with the progress line out of its
  // way (the line is drawn again below it at the next redraw).
  void print(std::string_view text);
  // How far it got: `done` of `total` (total 0: no count shown).
  void count(std::size_t done, std::size_t total) noexcept {
    done_.store(done, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
  }

 private:
  void draw_loop();
  std::string line();

  bool active_ = false;
  std::string what_;
  std::string phase_;
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> total_{0};
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

}  // namespace kovi_cli
