// Moves what the write-ahead log holds into the database file, on a thread
// of its own, so that commits only ever append to the log and a step never
// waits for the database file to be rewritten and synced. Without it, the
// commit that crosses SQLite's log threshold would do that work in line
// and hold every step behind it for tens of milliseconds.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kovi::bridge {

class Checkpointer {
 public:
  // Opens its own connection to the database (the store's stays with the
  // commits); nullptr with `error` set when that fails.
  static std::unique_ptr<Checkpointer> start(const std::string& path, std::string& error);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // The log pages the store's connection lets pile up before it copies
  // them itself: a safety net for a checkpointer that falls behind.
  static constexpr int kCommitterLimitPages = 16384;

 private:
  Checkpointer() = default;
  void run();

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kovi::bridge
