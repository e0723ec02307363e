/*
 * Keeps named timers per device and calls back once their deadlines pass, either through fire_due
 * called directly or from a background thread begun by start. armed_ holds the one live deadline
 * per device and name, with an arm order; heap_ keeps every entry ever pushed, so replaced or
 * cancelled ones stay there and are dropped when popped because their order no longer matches. The
 * thread sleeps until the earliest deadline, and arm wakes it when it pushes an earlier one. stop,
 * also run by the destructor, ends and joins the thread.
 */
#include "clock.h"

#include <chrono>

namespace kovi::bridge {

Clock::Clock(double scale, Source source) : scale_(scale > 0 ? scale : 1.0), source_(std::move(source)) {}

Clock::~Clock() { stop(); }

double Clock::wall() const {
  if (source_) return source_();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Clock::arm(const std::string& device, const std::string& name, double deadline) {
  std::lock_guard lock(mutex_);
  // The order tells this arming apart from earlier ones of the same key, so a heap entry left by a
  // previous arm is later recognised as stale.
  const std::uint64_t order = next_order_++;
  Key key{device, name};
  armed_[key] = {deadline, order};
  // Checked before the push: only a deadline earlier than the current top shortens the thread's
  // sleep. With the top at 50, arming at 40 wakes it; arming at 60 does not.
  const bool earliest = heap_.empty() || deadline < heap_.top().deadline;
  heap_.push({deadline, order, std::move(key)});
  // Stale entries are skipped when they come up; when they outnumber the
  // live ones, the heap is rebuilt from the live ones.
  if (heap_.size() > 64 && heap_.size() > 2 * armed_.size()) {
    decltype(heap_) fresh;
    for (const auto& [k, v] : armed_) fresh.push({v.first, v.second, k});
    heap_.swap(fresh);
  }
  if (earliest) {
    earlier_ = true;
    wake_.notify_one();
  }
}

void Clock::cancel(const std::string& device, const std::string& name) {
  std::lock_guard lock(mutex_);
  armed_.erase(Key{device, name});
}

void Clock::cancel_all(const std::string& device) {
  std::lock_guard lock(mutex_);
  // The empty name sorts first among this device's keys, so the walk starts at its first timer and
  // stops at the first key of another device.
  auto it = armed_.lower_bound(Key{device, std::string()});
  while (it != armed_.end() && it->first.first == device) it = armed_.erase(it);
}

std::optional<double> Clock::deadline(const std::string& device, const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = armed_.find(Key{device, name});
  if (it == armed_.end()) return std::nullopt;
  return it->second.first;
}

std::size_t Clock::pending() const {
  std::lock_guard lock(mutex_);
  return armed_.size();
}

std::size_t Clock::fire_due(double now, const Fire& fire) {
  std::vector<Key> due;
  {
    std::lock_guard lock(mutex_);
    while (!heap_.empty() && heap_.top().deadline <= now) {
      Entry e = heap_.top();
      heap_.pop();
      auto it = armed_.find(e.key);
      if (it == armed_.end() || it->second.second != e.order) continue;  // cancelled or armed again
      armed_.erase(it);
      due.push_back(std::move(e.key));
    }
  }
  // Callbacks run after the lock is released, so one may arm or cancel timers without deadlocking.
  for (const Key& k : due) fire(k.first, k.second);
  return due.size();
}

void Clock::start(Fire fire) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, fire = std::move(fire)] { run(fire); });
}

void Clock::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Clock::run(Fire fire) {
  for (;;) {
    fire_due(wall(), fire);
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    // Sleep until the earliest deadline, at most a second at a time so
    // that a change of the wall clock is noticed.
    double wait = 1.0;
    if (!heap_.empty()) wait = std::min(wait, std::max(0.0, heap_.top().deadline - wall()));
    // An earlier_ set by arm skips the sleep, so the loop goes round again and reads the new top.
    if (wait > 0 && !earlier_)
      wake_.wait_for(lock, std::chrono::duration<double>(wait), [&] { return stopping_ || earlier_; });
    earlier_ = false;
    if (stopping_) return;
  }
}

}  // namespace kovi::bridge
