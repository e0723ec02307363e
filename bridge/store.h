// The bridge's durable state, in one SQLite database (WAL): every device's
// row (its description, options, driver state, settings block and the
// digest of the rule packs the state was made with), its pending timers
// with their absolute deadlines, and the steps of broker messages whose
// acknowledgement may not have reached the broker yet (see docs/bridge.md,
// "Durability"). Changes are applied in transactions of many steps
// (GroupCommit); a device's row moves between bridges as JSON
// (export_row / import_row).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "json/value.h"

namespace kovi::bridge {

struct TimerRow {
  std::string name;
  double deadline = 0;  // UNIX time in seconds (the wall clock, not scaled)
};

struct DeviceRow {
  std::string id;
  std::string description;  // JSON object text
  std::string options;      // JSON object text
  std::string state;        // the driver state as the engine wrote it; empty: none yet
  std::string settings;     // JSON object text; empty: none
  std::string pack;         // digest of the rule packs the state was made with
  std::vector<TimerRow> timers;
};

// A step of a broker message (its packet id `mid` and the digest of its
// topic and payload) stored with the messages it published, as JSON text
// [[topic, payload, qos, retain], ...], until its acknowledgement is known
// to have been sent.
struct Delivery {
  std::int64_t mid = 0;
  std::uint64_t digest = 0;
  std::int64_t run = 0;
  std::int64_t seq = 0;
  std::string messages;
};

namespace op {
struct PutDevice {  // insert or replace a whole row, timers included
  DeviceRow row;
};
struct RemoveDevice {
  std::string id;
};
struct SaveState {
  std::string id;
  std::string state;
  std::optional<std::string> settings;
  std::optional<std::string> pack;
};
struct ArmTimer {
  std::string id;
  std::string name;
  double deadline = 0;
};
struct CancelTimer {
  std::string id;
  std::string name;
};
struct ClearTimers {
  std::string id;
};
struct NoteDelivery {
  Delivery delivery;
};
// Forget deliveries: those of run `run` named by (mid, seq), those of
// earlier runs named by mid, and every one of an earlier run when
// `earlier_runs`.
struct RetireDeliveries {
  std::int64_t run = 0;
  std::vector<std::pair<int, std::int64_t>> current;
  std::vector<int> earlier;
  bool earlier_runs = false;
};
}  // namespace op

using Op = std::variant<op::PutDevice, op::RemoveDevice, op::SaveState, op::ArmTimer, op::CancelTimer,
                        op::ClearTimers, op::NoteDelivery, op::RetireDeliveries>;

class Store {
 public:
  enum class Mode {
    Run,     // the bridge: holds the database's lock, counts a new run
    Read,    // export: reads beside a running bridge (WAL)
    Change,  // import: needs the lock too (no bridge may run)
  };
  // Opens the database (creating it in Run and Change mode). Refused, with
  // a clear reason: a file that is not a kovi-bridge database, a damaged
  // one, one another bridge holds, one of a newer format.
  static std::unique_ptr<Store> open(const std::string& path, Mode mode, std::string& error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const noexcept { return path_; }
  // This opening's run number (Run mode; deliveries are counted per run).
  std::int64_t run() const noexcept { return run_; }

  // Every row that reads, by id; each row that does not is named in
  // `problems` and left as it is.
  bool load(std::vector<DeviceRow>& rows, std::vector<std::string>& problems, std::string& error);
  // One row; nullopt when absent (error empty) or on failure (error set).
  std::optional<DeviceRow> device(const std::string& id, std::string& error);
  // The deliveries stored by earlier runs.
  bool earlier_deliveries(std::vector<Delivery>& out, std::string& error);

  // Applies the changes in one transaction: all or nothing.
  bool apply(std::span<const Op> ops, std::string& error);

 private:
  Store() = default;
  bool exec(const char* sql, std::string& error);
  sqlite3_stmt* statement(int which, std::string& error);
  bool apply_one(const Op& op, std::string& error);
  std::string problem(const char* what);

  sqlite3* db_ = nullptr;
  int lock_fd_ = -1;
  std::string path_;
  std::int64_t run_ = 0;
  std::vector<sqlite3_stmt*> statements_;
};

// The row of a device as JSON (export) and back (import): {"id",
// "description", "options", "state", "settings", "pack", "timers":
// [{"name", "deadline"}]}, the JSON texts as values.
json::Value export_row(const DeviceRow& row);
bool import_row(const json::Value& value, DeviceRow& row, std::string& error);

// Group commit: changes submitted from any thread are applied together,
// one transaction per `interval` (counted from the first change waiting),
// and then each submission's `after` runs, in submission order, on the
// committer's thread. Without a store (persistence off) nothing is
// written and `after` runs at once. A transaction that fails is tried
// again (after 0.1 s, then longer), its `after`s held back meanwhile.
class GroupCommit {
 public:
  GroupCommit(Store* store, std::chrono::milliseconds interval);
  ~GroupCommit();
  void submit(std::vector<Op> ops, std::function<void()> after);
  // Steps on their way (queued or being made): a group is committed as
  // soon as none is, since nothing more can join it, and `interval` after
  // its first change at the latest, so a steady stream still commits.
  void coming(std::ptrdiff_t steps);
  // Returns once everything submitted before the call is applied and its
  // `after` has run.
  void flush();
  void stop();

  struct Figures {
    std::vector<double> commit_ms;  // since the last call
    std::size_t waiting = 0;
  };
  Figures take_figures();

 private:
  struct Item {
    std::vector<Op> ops;
    std::function<void()> after;
  };
  void run();

  Store* store_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Item> items_;
  std::chrono::steady_clock::time_point first_waiting_;
  std::uint64_t submitted_ = 0;
  std::uint64_t finished_ = 0;
  std::uint64_t flush_through_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stopping_flag_{false};
  std::atomic<std::ptrdiff_t> coming_{0};
  std::vector<double> commit_ms_;
  std::thread thread_;
};

}  // namespace kovi::bridge
