// The bridge's clock: the time it gives the engine and its timers.
//
// Time runs `scale` times faster than the wall clock for the engine: a
// step's "now" is the UNIX time (seconds) times the scale, and a timer set
// to expire after `after` seconds expires after after/scale seconds of
// real time. Deadlines are kept as UNIX times of the wall clock, so that
// a stored deadline means the same after a restart, on another machine and
// with another scale.
//
// Timers are named by (device, name); arming a timer again replaces its
// deadline. One thread waits for the earliest deadline (a min-heap, with
// replaced and cancelled entries skipped when they come up) and fires
// every timer that is due in deadline order, ties in the order they were
// armed; a deadline already past fires at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kovi::bridge {

class Clock {
 public:
  using Fire = std::function<void(const std::string& device, const std::string& name)>;
  // The wall clock as UNIX seconds; replaceable for tests.
  using Source = std::function<double()>;

  explicit Clock(double scale, Source source = {});
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  double scale() const noexcept { return scale_; }
  // The wall clock now (UNIX seconds).
  double wall() const;
  // The engine's "now": wall() * scale.
  double engine_now() const { return wall() * scale_; }
  // The wall-clock deadline of a timer set now to expire after `after`
  // engine seconds.
  double deadline_after(double after) const { return wall() + (after > 0 ? after / scale_ : 0); }

  void arm(const std::string& device, const std::string& name, double deadline);
  void cancel(const std::string& device, const std::string& name);
  void cancel_all(const std::string& device);
  std::optional<double> deadline(const std::string& device, const std::string& name) const;
  std::size_t pending() const;

  // Fires, through `fire`, every timer due at `now` (wall seconds), in
  // deadline order; returns how many. The thread calls it; tests may too.
  std::size_t fire_due(double now, const Fire& fire);

  // The thread that fires timers as they come due.
  void start(Fire fire);
  void stop();

 private:
  using Key = std::pair<std::string, std::string>;
  struct Entry {
    double deadline;
    std::uint64_t order;
    Key key;
    bool operator>(const Entry& o) const {
      return deadline != o.deadline ? deadline > o.deadline : order > o.order;
    }
  };
  void run(Fire fire);

  double scale_;
  Source source_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
  std::map<Key, std::pair<double, std::uint64_t>> armed_;  // deadline, order of the live entry
  std::uint64_t next_order_ = 0;
  bool stopping_ = false;
  bool earlier_ = false;  // a deadline earlier than the one waited for was armed
  std::thread thread_;
};

}  // namespace kovi::bridge
