// The clock: deadlines fire in order, cancelled and re-armed timers do
// not fire as they were, past deadlines fire at once, and time is scaled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"

namespace {

using kovi::bridge::Clock;

// An action on the clock at a given fake time, and what fires then.
struct Act {
  // Which members count depends on kind: Arm reads device, name and at; Cancel reads device and
  // name; CancelAll reads device; Fire reads at and fired.
  enum Kind { Arm, Cancel, CancelAll, Fire } kind;
  std::string device;
  std::string name;
  double at = 0;  // Arm: the deadline; Fire: the time
  std::vector<std::string> fired = {};  // Fire: "device:name" in order
};

// Each case replays its acts in order and, at each Fire, compares what fire_due reports with the
// listed order, so one table covers ordering, ties, cancelling, re-arming and deadlines already
// past.
TEST(Clock, TimersFireInDeadlineOrder) {
  struct Case {
    std::string what;
    std::vector<Act> acts;
  };
  const std::vector<Case> cases = {
      {"in deadline order, not arming order",
       {{Act::Arm, "a", "t1", 30}, {Act::Arm, "b", "t1", 10}, {Act::Arm, "a", "t2", 20},
        {Act::Fire, "", "", 100, {"b:t1", "a:t2", "a:t1"}}}},
      {"only what is due",
       {{Act::Arm, "a", "t1", 10}, {Act::Arm, "a", "t2", 20},
        {Act::Fire, "", "", 9.999, {}}, {Act::Fire, "", "", 10, {"a:t1"}}, {Act::Fire, "", "", 19, {}},
        {Act::Fire, "", "", 25, {"a:t2"}}, {Act::Fire, "", "", 99, {}}}},
      {"ties in arming order",
       {{Act::Arm, "b", "x", 5}, {Act::Arm, "a", "x", 5}, {Act::Arm, "c", "x", 5},
        {Act::Fire, "", "", 5, {"b:x", "a:x", "c:x"}}}},
      {"a cancelled timer does not fire",
       {{Act::Arm, "a", "t", 10}, {Act::Cancel, "a", "t"}, {Act::Fire, "", "", 100, {}}}},
      {"cancelling one name keeps the others",
       {{Act::Arm, "a", "t", 10}, {Act::Arm, "a", "u", 11}, {Act::Arm, "b", "t", 12}, {Act::Cancel, "a", "t"},
        {Act::Fire, "", "", 100, {"a:u", "b:t"}}}},
      {"arming again replaces the deadline, later",
       {{Act::Arm, "a", "settle", 10}, {Act::Arm, "a", "settle", 40}, {Act::Fire, "", "", 20, {}},
        {Act::Fire, "", "", 40, {"a:settle"}}, {Act::Fire, "", "", 100, {}}}},
      {"arming again replaces the deadline, earlier",
       {{Act::Arm, "a", "settle", 40}, {Act::Arm, "a", "settle", 10}, {Act::Fire, "", "", 20, {"a:settle"}},
        {Act::Fire, "", "", 100, {}}}},
      {"a timer armed again after it fired fires again",
       {{Act::Arm, "a", "t", 10}, {Act::Fire, "", "", 10, {"a:t"}}, {Act::Arm, "a", "t", 15},
        {Act::Fire, "", "", 15, {"a:t"}}}},
      {"cancelling a device's timers keeps other devices'",
       {{Act::Arm, "a", "t", 10}, {Act::Arm, "a", "u", 10}, {Act::Arm, "ab", "t", 10}, {Act::Arm, "b", "t", 10},
        {Act::CancelAll, "a", ""}, {Act::Fire, "", "", 10, {"ab:t", "b:t"}}}},
      {"deadlines already past fire at once, in their order (a restart)",
       {{Act::Arm, "a", "late", 1000}, {Act::Arm, "b", "later", 2000}, {Act::Arm, "c", "latest", 3000},
        {Act::Arm, "d", "future", 9000}, {Act::Fire, "", "", 5000, {"a:late", "b:later", "c:latest"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh clock per case keeps one case's timers out of the next; the wall function is pinned
    // at 0 and every Fire hands its own time to fire_due.
    Clock clock(1.0, [] { return 0.0; });
    for (const Act& a : c.acts) {
      switch (a.kind) {
        case Act::Arm: clock.arm(a.device, a.name, a.at); break;
        case Act::Cancel: clock.cancel(a.device, a.name); break;
        case Act::CancelAll: clock.cancel_all(a.device); break;
        case Act::Fire: {
          std::vector<std::string> fired;
          // Joining device and name as "device:name" lets the expected list check both which
          // timers fired and in what order.
          clock.fire_due(a.at, [&](const std::string& d, const std::string& n) { fired.push_back(d + ":" + n); });
          EXPECT_EQ(fired, a.fired) << "at " << a.at;
          break;
        }
      }
    }
  }
}

TEST(Clock, ManyReplacementsKeepOneLiveTimer) {
  Clock clock(1.0, [] { return 0.0; });
  // Deadlines fall by 0.01 per arm, so the last, at i = 9999, is 1000 - 99.99 = 900.01, and it
  // must be the one left even though each arm is earlier than the one before.
  for (int i = 0; i < 10000; ++i) clock.arm("a", "settle", 1000.0 - i * 0.01);
  EXPECT_EQ(clock.pending(), 1u);
  EXPECT_DOUBLE_EQ(*clock.deadline("a", "settle"), 1000.0 - 9999 * 0.01);
  int fired = 0;
  // At 2000 the single live deadline is due, so there is exactly one firing and nothing stays
  // pending.
  clock.fire_due(2000, [&](const std::string&, const std::string&) { ++fired; });
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(Clock, TimeIsScaled) {
  double wall = 1000.0;
  // With a scale of 60 and the wall at 1000, engine time is wall times scale: 60000.
  Clock clock(60.0, [&] { return wall; });
  EXPECT_DOUBLE_EQ(clock.engine_now(), 60000.0);
  // 120 engine seconds are 2 seconds of the wall clock.
  EXPECT_DOUBLE_EQ(clock.deadline_after(120), 1002.0);
  // Zero and -5 both give the current wall time, 1000, not an earlier one.
  EXPECT_DOUBLE_EQ(clock.deadline_after(0), 1000.0);
  EXPECT_DOUBLE_EQ(clock.deadline_after(-5), 1000.0);
  // At a scale of 1 engine seconds and wall seconds match: now is 1000, and 4 seconds on is 1004.
  Clock real(1.0, [&] { return wall; });
  EXPECT_DOUBLE_EQ(real.engine_now(), 1000.0);
  EXPECT_DOUBLE_EQ(real.deadline_after(4), 1004.0);
}

// The thread: a timer armed while it sleeps towards a later deadline fires
// on time, and a stop ends it.
TEST(Clock, TheThreadFiresOnTime) {
  Clock clock(1.0);
  std::mutex mutex;
  std::vector<std::string> fired;
  // The "late" timer, 30 seconds off, gives the thread a far deadline to sleep towards.
  clock.arm("a", "late", clock.wall() + 30);
  // The callback runs on the clock's thread, so fired is guarded by the mutex here and in the
  // polling loop below.
  clock.start([&](const std::string& d, const std::string& n) {
    std::lock_guard lock(mutex);
    fired.push_back(d + ":" + n);
  });
  // The pause lets the thread reach its sleep before the new timers are armed, which is the case
  // under test.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  clock.arm("b", "soon", clock.wall() + 0.05);
  // A deadline 100 seconds past fires at once, ahead of "soon" 50 ms out, hence the expected order
  // c then b.
  clock.arm("c", "past", clock.wall() - 100);
  // Polls for up to 200 × 5 ms = 1 s until both have fired.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex);
      if (fired.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  clock.stop();
  const std::vector<std::string> expected = {"c:past", "b:soon"};
  EXPECT_EQ(fired, expected);
  // Under half a second shows the thread woke for the new timers instead of sleeping out the 30
  // seconds to "late".
  EXPECT_LT(took, 0.5);
  // Only "late" is left pending after the stop.
  EXPECT_EQ(clock.pending(), 1u);
}

}  // namespace
