#include "checkpointer.h"

#include <chrono>

#include "log.h"

namespace kovi::bridge {

namespace {

// How often the log is looked at; a passive checkpoint with nothing to do
// costs a few microseconds.
constexpr std::chrono::milliseconds kEvery{100};

}  // namespace

std::unique_ptr<Checkpointer> Checkpointer::start(const std::string& path, std::string& error) {
  std::unique_ptr<Checkpointer> c(new Checkpointer);
  if (sqlite3_open_v2(path.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open the database " + path + " to keep its log short: " +
            (c->db_ != nullptr ? sqlite3_errmsg(c->db_) : "out of memory");
    return nullptr;
  }
  sqlite3_busy_timeout(c->db_, 1000);
  c->thread_ = std::thread([p = c.get()] { p->run(); });
  return c;
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (db_ != nullptr) sqlite3_close(db_);
}

void Checkpointer::run() {
  bool complained = false;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kEvery, [&] { return stopping_; })) {
    lock.unlock();
    // Passive: copies what no reader still needs, never waits for the
    // writer, never blocks it. The commits go on appending meanwhile.
    int log = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && !complained) {
      log_warn(std::string("cannot copy the database's log into it (the commits will): ") + sqlite3_errmsg(db_));
      complained = true;
    } else if (rc == SQLITE_OK) {
      complained = false;
    }
    lock.lock();
  }
}

}  // namespace kovi::bridge
