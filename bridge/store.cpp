/*
 * Keeps the bridge's devices, timers and stored deliveries in a SQLite database and batches writes
 * to it. Store::open checks that the file is usable, takes an exclusive file lock when writing,
 * checks the format tag and numbers each run; load, device and earlier_deliveries read rows back.
 * apply writes a batch of Op variants in one immediate transaction using cached prepared
 * statements. export_row and import_row convert a row to and from JSON. GroupCommit's thread
 * gathers submitted ops into groups, stores each group with retries, and runs every submitter's
 * callback only after its group is stored.
 */
#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "checkpointer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log.h"

namespace kovi::bridge {

namespace {

// The format this bridge writes; a database of another format is refused.
constexpr const char* kFormat = "kovi-bridge 1";

// Every statement uses IF NOT EXISTS, so the schema can run on each open; deliveries keep one row
// per message id.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
  id TEXT PRIMARY KEY,
  description TEXT NOT NULL,
  options TEXT NOT NULL,
  state TEXT NOT NULL,
  settings TEXT NOT NULL,
  pack TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS timers(
  device TEXT NOT NULL,
  name TEXT NOT NULL,
  deadline REAL NOT NULL,
  PRIMARY KEY(device, name)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS deliveries(
  mid INTEGER PRIMARY KEY,
  digest INTEGER NOT NULL,
  run INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  messages TEXT NOT NULL);
)sql";

// Indexes both kStatements and statements_, with kCount sizing them, so an entry must be added at
// the same position in both.
enum Statement {
  kPutDevice,
  kRemoveDevice,
  kRemoveTimers,
  kSaveState,
  kSaveSettings,
  kSavePack,
  kArmTimer,
  kCancelTimer,
  kNoteDelivery,
  kRetireCurrent,
  kRetireEarlierMid,
  kRetireEarlier,
  kCount
};

// Bind positions here must match apply_one: in the UPDATEs ?1 is the id and ?2 the new text.
constexpr const char* kStatements[kCount] = {
    "INSERT OR REPLACE INTO devices(id, description, options, state, settings, pack) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
    "DELETE FROM devices WHERE id = ?1",
    "DELETE FROM timers WHERE device = ?1",
    "UPDATE devices SET state = ?2 WHERE id = ?1",
    "UPDATE devices SET settings = ?2 WHERE id = ?1",
    "UPDATE devices SET pack = ?2 WHERE id = ?1",
    "INSERT OR REPLACE INTO timers(device, name, deadline) VALUES(?1, ?2, ?3)",
    "DELETE FROM timers WHERE device = ?1 AND name = ?2",
    "INSERT OR REPLACE INTO deliveries(mid, digest, run, seq, messages) VALUES(?1, ?2, ?3, ?4, ?5)",
    "DELETE FROM deliveries WHERE run = ?1 AND mid = ?2 AND seq = ?3",
    "DELETE FROM deliveries WHERE run < ?1 AND mid = ?2",
    "DELETE FROM deliveries WHERE run < ?1",
};

void bind_text(sqlite3_stmt* s, int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, and the explicit length means no
  // terminator is needed.
  sqlite3_bind_text64(s, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string column_text(sqlite3_stmt* s, int i) {
  // A SQL NULL reads as an empty string; the length is taken after sqlite3_column_text, the order
  // SQLite requires.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

// Ends a statement whatever happens (reset, bindings cleared).
struct Reset {
  sqlite3_stmt* s;
  // Runs on scope exit, so a cached statement is reset and unbound even when its step fails.
  ~Reset() {
    if (s != nullptr) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
};

bool is_object_text(const std::string& text, std::string& why) {
  json::ReadResult r = json::read(text);
  if (!r.ok()) {
    why = r.error;
    return false;
  }
  if (!r.value.is_object()) {
    why = "not a JSON object";
    return false;
  }
  return true;
}

}  // namespace

std::string Store::problem(const char* what) {
  // When open left no handle, the message falls back to "out of memory".
  return std::string(what) + " " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

bool Store::exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // SQLite's own message is preferred, then freed after being copied; freeing a null pointer does
  // nothing.
  error = path_ + ": " + (message != nullptr ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return false;
}

std::unique_ptr<Store> Store::open(const std::string& path, Mode mode, std::string& error) {
  std::unique_ptr<Store> store(new Store());
  store->path_ = path;
  // In read mode a missing file is refused with the system's reason before SQLite is asked.
  if (mode == Mode::Read && ::access(path.c_str(), F_OK) != 0) {
    error = "cannot open the database " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Export reads beside a running bridge: WAL lets it, without the lock
  // and without writing (it needs the -shm file, hence read-write).
  const int flags = (mode == Mode::Read ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) {
    error = store->problem("cannot open the database");
    return nullptr;
  }
  // Extended codes are on, which is why unusable masks with 0xff to get the primary code.
  sqlite3_extended_result_codes(store->db_, 1);
  // Waits up to 5 s on another connection's lock before a call reports busy.
  sqlite3_busy_timeout(store->db_, 5000);
  if (mode != Mode::Read) {
    // One bridge (or import) at a time on a database: an advisory lock on
    // the file, held while the store is open, apart from SQLite's own.
    store->lock_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (store->lock_fd_ < 0 || ::flock(store->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      error = "the database " + path + " is in use by another kovi-bridge (or import); stop it first";
      return nullptr;
    }
  }
  // A file that is not a database, or a damaged one, fails on its first
  // read.
  auto unusable = [&](const std::string& why) {
    const int code = sqlite3_errcode(store->db_) & 0xff;
    if (code == SQLITE_CORRUPT)
      error = "the database " + path + " is damaged (" + why +
              "); restore it from a backup, or move it aside to start with an empty one";
    else if (code == SQLITE_NOTADB)
      error = path + " is not a database (" + why + "); is the path right?";
    else
      error = "cannot use " + path + " as the bridge's database: " + why;
  };
  std::string why;
  // WAL is set only when writing; read mode uses whatever journal the file already has.
  if (mode != Mode::Read && sqlite3_exec(store->db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    unusable(sqlite3_errmsg(store->db_));
    return nullptr;
  }
  sqlite3_stmt* check = nullptr;
  // quick_check returns "ok" as its only row when it finds nothing. The first row is kept as the
  // verdict and the rest are drained.
  if (sqlite3_prepare_v2(store->db_, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) {
    unusable(sqlite3_errmsg(store->db_));
    return nullptr;
  }
  std::string verdict;
  int rc;
  while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
    if (verdict.empty()) verdict = column_text(check, 0);
  }
  sqlite3_finalize(check);
  if (rc != SQLITE_DONE || verdict != "ok") {
    error = "the database " + path + " is damaged (" +
            (rc != SQLITE_DONE ? std::string(sqlite3_errmsg(store->db_)) : verdict) +
            "); restore it from a backup, or move it aside to start with an empty one";
    return nullptr;
  }
  // The format: an empty database gets the schema; any other must be ours.
  sqlite3_stmt* tables = nullptr;
  sqlite3_prepare_v2(store->db_, "SELECT count(*) FROM sqlite_master", -1, &tables, nullptr);
  // A count of zero means no schema objects at all, so this is a new database.
  const bool empty = tables != nullptr && sqlite3_step(tables) == SQLITE_ROW && sqlite3_column_int64(tables, 0) == 0;
  sqlite3_finalize(tables);
  if (empty && mode == Mode::Read) {
    error = "the database " + path + " is empty";
    return nullptr;
  }
  if (empty) {
    // A new database gets the schema and then its format row, before the format is checked below.
    if (!store->exec(kSchema, why) || !store->exec(("INSERT INTO meta(key, value) VALUES('format', '" +
                                                    std::string(kFormat) + "')").c_str(),
                                                   why)) {
      error = "cannot set up the database " + path + ": " + why;
      return nullptr;
    }
  }
  sqlite3_stmt* format = nullptr;
  std::string found;
  if (sqlite3_prepare_v2(store->db_, "SELECT value FROM meta WHERE key = 'format'", -1, &format, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(format) == SQLITE_ROW)
    found = column_text(format, 0);
  sqlite3_finalize(format);
  // A missing format row reads as empty and is reported as "none".
  if (found != kFormat) {
    error = "the database " + path + " is not a kovi-bridge database of this version (format \"" +
            (found.empty() ? std::string("none") : found) + "\", expected \"" + kFormat + "\")";
    return nullptr;
  }
  if (mode == Mode::Read) return store;
  // Durable at every commit, power loss included; a commit is one fsync of
  // the log, shared by every step of the group.
  // The log is copied into the database by the bridge's checkpointer; a
  // commit does it itself only when the log has grown far beyond that.
  const std::string autocheckpoint =
      "PRAGMA wal_autocheckpoint=" + std::to_string(Checkpointer::kCommitterLimitPages);
  // The schema runs again on an existing database, adding any table it lacks.
  if (!store->exec("PRAGMA synchronous=FULL", why) || !store->exec(autocheckpoint.c_str(), why) ||
      !store->exec(kSchema, why)) {
    error = "cannot set up the database " + path + ": " + why;
    return nullptr;
  }
  // Each run takes the stored number plus one: stored 7 makes this run 8, and deliveries with run
  // below 8 belong to earlier runs.
  if (mode == Mode::Run) {
    sqlite3_stmt* run = nullptr;
    sqlite3_prepare_v2(store->db_, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'run'", -1, &run, nullptr);
    if (run != nullptr && sqlite3_step(run) == SQLITE_ROW) store->run_ = sqlite3_column_int64(run, 0);
    sqlite3_finalize(run);
    ++store->run_;
    if (!store->exec(("INSERT OR REPLACE INTO meta(key, value) VALUES('run', '" + std::to_string(store->run_) + "')")
                         .c_str(),
                     why)) {
      error = "cannot write to the database " + path + ": " + why;
      return nullptr;
    }
  }
  return store;
}

Store::~Store() {
  // Statements are finalized before the close, since SQLite will not close a connection with
  // unfinalized statements.
  for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
  if (db_ != nullptr) sqlite3_close(db_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

sqlite3_stmt* Store::statement(int which, std::string& error) {
  // Statements are prepared on first use and cached by index; a failed prepare leaves the slot
  // null, so the next call tries again.
  if (statements_.empty()) statements_.assign(kCount, nullptr);
  sqlite3_stmt*& s = statements_[static_cast<std::size_t>(which)];
  if (s == nullptr && sqlite3_prepare_v3(db_, kStatements[which], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
                          SQLITE_OK) {
    error = problem("cannot prepare a statement on");
    s = nullptr;
  }
  return s;
}

bool Store::load(std::vector<DeviceRow>& rows, std::vector<std::string>& problems, std::string& error) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT id, description, options, state, settings, pack FROM devices ORDER BY id", -1,
                         &s, nullptr) != SQLITE_OK) {
    error = problem("cannot read");
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    DeviceRow row;
    row.id = column_text(s, 0);
    row.description = column_text(s, 1);
    row.options = column_text(s, 2);
    row.state = column_text(s, 3);
    row.settings = column_text(s, 4);
    row.pack = column_text(s, 5);
    std::string why;
    // Rows whose description, options or non-empty settings do not read as objects are reported in
    // problems and left out; state and pack are not checked.
    if (!is_object_text(row.description, why))
      problems.push_back("device " + shown(row.id) + ": the stored description does not read: " + why);
    else if (!is_object_text(row.options, why))
      problems.push_back("device " + shown(row.id) + ": the stored options do not read: " + why);
    else if (!row.settings.empty() && !is_object_text(row.settings, why))
      problems.push_back("device " + shown(row.id) + ": the stored settings do not read: " + why);
    else
      rows.push_back(std::move(row));
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    error = problem("cannot read");
    return false;
  }
  if (sqlite3_prepare_v2(db_, "SELECT device, name, deadline FROM timers ORDER BY device, deadline", -1, &s,
                         nullptr) != SQLITE_OK) {
    error = problem("cannot read");
    return false;
  }
  // Rows are sorted by id: the timers find theirs by binary search.
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const std::string id = column_text(s, 0);
    // The binary search relies on ORDER BY id. Timers of a row left out find nothing and are
    // dropped, as are deadlines that are not finite numbers.
    auto it = std::lower_bound(rows.begin(), rows.end(), id,
                               [](const DeviceRow& r, const std::string& k) { return r.id < k; });
    const int type = sqlite3_column_type(s, 2);
    const double deadline = sqlite3_column_double(s, 2);
    if (it != rows.end() && it->id == id && (type == SQLITE_FLOAT || type == SQLITE_INTEGER) &&
        std::isfinite(deadline))
      it->timers.push_back({column_text(s, 1), deadline});
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    error = problem("cannot read");
    return false;
  }
  return true;
}

std::optional<DeviceRow> Store::device(const std::string& id, std::string& error) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT id, description, options, state, settings, pack FROM devices WHERE id = ?1",
                         -1, &s, nullptr) != SQLITE_OK) {
    error = problem("cannot read");
    return std::nullopt;
  }
  bind_text(s, 1, id);
  std::optional<DeviceRow> row;
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    row.emplace();
    row->id = column_text(s, 0);
    row->description = column_text(s, 1);
    row->options = column_text(s, 2);
    row->state = column_text(s, 3);
    row->settings = column_text(s, 4);
    row->pack = column_text(s, 5);
    // One row counts as success; a second row is never looked for.
    rc = SQLITE_DONE;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    error = problem("cannot read");
    return std::nullopt;
  }
  // An unknown id returns an empty optional with error left untouched.
  if (!row) return row;
  if (sqlite3_prepare_v2(db_, "SELECT name, deadline FROM timers WHERE device = ?1 ORDER BY deadline", -1, &s,
                         nullptr) != SQLITE_OK) {
    error = problem("cannot read");
    return std::nullopt;
  }
  bind_text(s, 1, id);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) row->timers.push_back({column_text(s, 0), sqlite3_column_double(s, 1)});
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    error = problem("cannot read");
    return std::nullopt;
  }
  return row;
}

bool Store::earlier_deliveries(std::vector<Delivery>& out, std::string& error) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT mid, digest, run, seq, messages FROM deliveries WHERE run < ?1 ORDER BY seq",
                         -1, &s, nullptr) != SQLITE_OK) {
    error = problem("cannot read");
    return false;
  }
  // Only deliveries of earlier runs, in seq order.
  sqlite3_bind_int64(s, 1, run_);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Delivery d;
    d.mid = sqlite3_column_int64(s, 0);
    // The digest is stored as a signed 64-bit value and cast back here, which keeps its bit
    // pattern.
    d.digest = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
    d.run = sqlite3_column_int64(s, 2);
    d.seq = sqlite3_column_int64(s, 3);
    d.messages = column_text(s, 4);
    out.push_back(std::move(d));
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    error = problem("cannot read");
    return false;
  }
  return true;
}

bool Store::apply_one(const Op& change, std::string& error) {
  // Binds and steps one cached statement; any result other than SQLITE_DONE fails the op with
  // SQLite's message.
  auto run = [&](int which, auto&& bind) {
    sqlite3_stmt* s = statement(which, error);
    if (s == nullptr) return false;
    Reset reset{s};
    bind(s);
    if (sqlite3_step(s) != SQLITE_DONE) {
      error = problem("cannot write to");
      return false;
    }
    return true;
  };
  return std::visit(
      [&](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, op::PutDevice>) {
          const DeviceRow& r = c.row;
          if (!run(kPutDevice, [&](sqlite3_stmt* s) {
                bind_text(s, 1, r.id);
                bind_text(s, 2, r.description);
                bind_text(s, 3, r.options);
                bind_text(s, 4, r.state);
                bind_text(s, 5, r.settings);
                bind_text(s, 6, r.pack);
              }))
            return false;
          // The row is replaced, then all its timers are deleted and the listed ones written, so
          // stored timers match row.timers exactly.
          if (!run(kRemoveTimers, [&](sqlite3_stmt* s) { bind_text(s, 1, r.id); })) return false;
          for (const TimerRow& t : r.timers)
            if (!run(kArmTimer, [&](sqlite3_stmt* s) {
                  bind_text(s, 1, r.id);
                  bind_text(s, 2, t.name);
                  sqlite3_bind_double(s, 3, t.deadline);
                }))
              return false;
          return true;
        } else if constexpr (std::is_same_v<T, op::RemoveDevice>) {
          // Removes the row and then its timers; && stops at the first failure.
          return run(kRemoveDevice, [&](sqlite3_stmt* s) { bind_text(s, 1, c.id); }) &&
                 run(kRemoveTimers, [&](sqlite3_stmt* s) { bind_text(s, 1, c.id); });
        } else if constexpr (std::is_same_v<T, op::SaveState>) {
          // State is always written; settings and pack only when the op carries them.
          if (!run(kSaveState, [&](sqlite3_stmt* s) {
                bind_text(s, 1, c.id);
                bind_text(s, 2, c.state);
              }))
            return false;
          if (c.settings && !run(kSaveSettings, [&](sqlite3_stmt* s) {
                bind_text(s, 1, c.id);
                bind_text(s, 2, *c.settings);
              }))
            return false;
          return !c.pack || run(kSavePack, [&](sqlite3_stmt* s) {
            bind_text(s, 1, c.id);
            bind_text(s, 2, *c.pack);
          });
        } else if constexpr (std::is_same_v<T, op::ArmTimer>) {
          return run(kArmTimer, [&](sqlite3_stmt* s) {
            bind_text(s, 1, c.id);
            bind_text(s, 2, c.name);
            sqlite3_bind_double(s, 3, c.deadline);
          });
        } else if constexpr (std::is_same_v<T, op::CancelTimer>) {
          return run(kCancelTimer, [&](sqlite3_stmt* s) {
            bind_text(s, 1, c.id);
            bind_text(s, 2, c.name);
          });
        } else if constexpr (std::is_same_v<T, op::ClearTimers>) {
          return run(kRemoveTimers, [&](sqlite3_stmt* s) { bind_text(s, 1, c.id); });
        } else if constexpr (std::is_same_v<T, op::NoteDelivery>) {
          const Delivery& d = c.delivery;
          return run(kNoteDelivery, [&](sqlite3_stmt* s) {
            sqlite3_bind_int64(s, 1, d.mid);
            sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(d.digest));
            sqlite3_bind_int64(s, 3, d.run);
            sqlite3_bind_int64(s, 4, d.seq);
            bind_text(s, 5, d.messages);
          });
        } else {
          // The remaining alternative retires deliveries: this run's (mid, seq) pairs, then given
          // mids from any earlier run, then with earlier_runs every earlier run's rows.
          for (const std::pair<int, std::int64_t>& delivery : c.current)
            if (!run(kRetireCurrent, [&](sqlite3_stmt* s) {
                  sqlite3_bind_int64(s, 1, c.run);
                  sqlite3_bind_int64(s, 2, delivery.first);
                  sqlite3_bind_int64(s, 3, delivery.second);
                }))
              return false;
          for (int mid : c.earlier)
            if (!run(kRetireEarlierMid, [&](sqlite3_stmt* s) {
                  sqlite3_bind_int64(s, 1, c.run);
                  sqlite3_bind_int64(s, 2, mid);
                }))
              return false;
          return !c.earlier_runs || run(kRetireEarlier, [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, c.run); });
        }
      },
      change);
}

bool Store::apply(std::span<const Op> ops, std::string& error) {
  // IMMEDIATE takes the write lock at the start, so a lock wait happens before any op runs.
  if (!exec("BEGIN IMMEDIATE", error)) return false;
  for (const Op& change : ops) {
    if (!apply_one(change, error)) {
      std::string ignored;
      // One failed op rolls back the whole batch; the op's error is kept and the rollback's is
      // ignored.
      exec("ROLLBACK", ignored);
      return false;
    }
  }
  if (!exec("COMMIT", error)) {
    std::string ignored;
    // A failed COMMIT is rolled back so the connection is not left inside a transaction.
    exec("ROLLBACK", ignored);
    return false;
  }
  return true;
}

json::Value export_row(const DeviceRow& row) {
  auto value_of = [](const std::string& text) {
    // Empty text exports as null, and text that does not read as JSON exports as a string; pack is
    // always exported as a string.
    if (text.empty()) return json::Value();
    json::ReadResult r = json::read(text);
    return r.ok() ? std::move(r.value) : json::Value(text);
  };
  json::Value out = json::Value::object();
  out.append("id", json::Value(row.id));
  out.append("description", value_of(row.description));
  out.append("options", value_of(row.options));
  out.append("state", value_of(row.state));
  out.append("settings", value_of(row.settings));
  out.append("pack", json::Value(row.pack));
  json::Value timers = json::Value::array();
  for (const TimerRow& t : row.timers) {
    json::Value timer = json::Value::object();
    timer.append("name", json::Value(t.name));
    timer.append("deadline", json::Value(t.deadline));
    timers.push_back(std::move(timer));
  }
  out.append("timers", std::move(timers));
  return out;
}

bool import_row(const json::Value& value, DeviceRow& row, std::string& error) {
  if (!value.is_object()) {
    error = "a device row is a JSON object";
    return false;
  }
  for (const json::Member& m : value.members()) {
    const std::string_view k = m.key();
    // Any member outside these seven rejects the row.
    if (k != "id" && k != "description" && k != "options" && k != "state" && k != "settings" && k != "pack" &&
        k != "timers") {
      error = "unknown member \"" + std::string(k) + "\" in the device row";
      return false;
    }
  }
  const json::Value& id = value.get("id");
  if (!id.is_string() || id.as_string().empty()) {
    error = "id: expected the device's id";
    return false;
  }
  row.id = std::string(id.as_string());
  auto object_text = [&](const char* name, bool required, std::string& out) {
    const json::Value& v = value.get(name);
    // An optional member that is null or missing becomes empty text; any present value must be an
    // object, stored as the writer's JSON text.
    if (v.is_null() && !required) {
      out.clear();
      return true;
    }
    if (!v.is_object()) {
      error = std::string(name) + ": expected a JSON object";
      return false;
    }
    out = json::to_json(v);
    return true;
  };
  if (!object_text("description", true, row.description) || !object_text("state", false, row.state) ||
      !object_text("settings", false, row.settings))
    return false;
  // Missing options are stored as "{}", which load accepts as an object.
  if (value.get("options").is_null()) {
    row.options = "{}";
  } else if (!object_text("options", true, row.options)) {
    return false;
  }
  const json::Value& pack = value.get("pack");
  if (!pack.is_null() && !pack.is_string()) {
    error = "pack: expected a string";
    return false;
  }
  row.pack = std::string(pack.as_string());
  row.timers.clear();
  const json::Value& timers = value.get("timers");
  if (!timers.is_null() && !timers.is_array()) {
    error = "timers: expected an array";
    return false;
  }
  std::size_t i = 0;
  // i names the failing entry, e.g. "timers[2]"; each timer needs a non-empty name and a finite
  // numeric deadline.
  for (const json::Value& t : timers.items()) {
    const json::Value& name = t.get("name");
    const json::Value& deadline = t.get("deadline");
    if (!t.is_object() || !name.is_string() || name.as_string().empty() || !deadline.is_number() ||
        !std::isfinite(deadline.as_double())) {
      error = "timers[" + std::to_string(i) + "]: expected {\"name\": text, \"deadline\": seconds}";
      return false;
    }
    row.timers.push_back({std::string(name.as_string()), deadline.as_double()});
    ++i;
  }
  return true;
}

GroupCommit::GroupCommit(Store* store, std::chrono::milliseconds interval)
    : store_(store), interval_(interval), thread_([this] { run(); }) {}

GroupCommit::~GroupCommit() { stop(); }

void GroupCommit::submit(std::vector<Op> ops, std::function<void()> after) {
  std::lock_guard lock(mutex_);
  // The group's window starts when the queue goes from empty to non-empty; submitted_ counts items
  // so flush knows its target.
  if (items_.empty()) first_waiting_ = std::chrono::steady_clock::now();
  items_.push_back({std::move(ops), std::move(after)});
  ++submitted_;
  wake_.notify_one();
}

void GroupCommit::coming(std::ptrdiff_t steps) {
  // Counts steps announced but not yet submitted. Only the call that brings it to zero wakes the
  // thread, e.g. coming(3) then coming(-3), so a waiting group can close early; notifying under
  // the lock keeps the wake from slipping between the thread's check and its wait.
  if (coming_.fetch_add(steps) + steps != 0) return;
  std::lock_guard lock(mutex_);
  wake_.notify_one();
}

void GroupCommit::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = submitted_;
  // Waits until every item submitted before this call is finished, or the thread has stopped.
  flush_through_ = std::max(flush_through_, target);
  wake_.notify_one();
  done_.wait(lock, [&] { return finished_ >= target || !thread_.joinable(); });
}

void GroupCommit::stop() {
  {
    std::lock_guard lock(mutex_);
    // Later calls return at once. The atomic copy of the flag is read during retries while the
    // lock is not held.
    if (stopping_) return;
    stopping_ = true;
    stopping_flag_.store(true);
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  // Notified after the join, so flush waiters see a thread that is no longer joinable.
  done_.notify_all();
}

GroupCommit::Figures GroupCommit::take_figures() {
  std::lock_guard lock(mutex_);
  Figures f;
  // The recorded commit times move to the caller, leaving none here; waiting is the queue length
  // at this moment.
  f.commit_ms.swap(commit_ms_);
  f.waiting = items_.size();
  return f;
}

void GroupCommit::run() {
  std::chrono::milliseconds retry{100};
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !items_.empty(); });
    // Reached empty only when stopping; items still queued at stop are committed before the loop
    // ends.
    if (items_.empty()) {
      if (stopping_) return;
      continue;
    }
    // A group is what arrives until no step is on its way, or in
    // `interval` from its first change; a flush or stop closes it at once.
    if (store_ != nullptr) {
      // Later submissions join the group until first_waiting_ plus interval, unless stop, a
      // pending flush or coming_ reaching zero closes it sooner. With interval 10 ms, steps
      // arriving within 10 ms of the first share one transaction.
      const auto due = first_waiting_ + interval_;
      wake_.wait_until(lock, due,
                       [&] { return stopping_ || flush_through_ > finished_ || coming_.load() <= 0; });
    }
    std::deque<Item> group;
    // The whole queue is taken and the lock released during the write, so submit never waits on
    // the database.
    group.swap(items_);
    lock.unlock();
    std::vector<Op> ops;
    for (Item& item : group)
      for (Op& change : item.ops) ops.push_back(std::move(change));
    double took_ms = 0;
    bool stored = true;
    if (store_ != nullptr && !ops.empty()) {
      for (int tries = 1;; ++tries) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (store_->apply(ops, error)) {
          took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          retry = std::chrono::milliseconds(100);
          break;
        }
        // Nothing is published and nothing acknowledged until this group is
        // stored: wait and try again, for as long as the bridge runs. When
        // it stops, the group is given up after a few more tries: its
        // messages were never acknowledged, so the broker delivers them
        // again to the next run.
        if (stopping_flag_.load() && tries >= 5) {
          log_error("stopping: " + std::to_string(group.size()) +
                    " steps are not stored and will be taken again after the restart: " + error);
          stored = false;
          break;
        }
        log_error("cannot commit " + std::to_string(group.size()) + " steps, trying again in " +
                  std::to_string(retry.count()) + " ms: " + error);
        std::this_thread::sleep_for(retry);
        // The retry pause doubles from 100 ms (100, 200, 400, ...) up to 5000 ms, and is reset to
        // 100 ms after a success.
        retry = std::min(retry * 2, std::chrono::milliseconds(5000));
      }
    }
    for (Item& item : group) {
      // Callbacks run in submission order and only when the group was stored; an exception is
      // logged so it cannot end the thread.
      if (stored && item.after) {
        try {
          item.after();
        } catch (const std::exception& e) {
          log_error(std::string("after a commit: ") + e.what());
        }
      }
    }
    lock.lock();
    if (store_ != nullptr && !ops.empty()) commit_ms_.push_back(took_ms);
    // Past 100000 entries the oldest 50000 are dropped, leaving the newest 50001.
    if (commit_ms_.size() > 100000) commit_ms_.erase(commit_ms_.begin(), commit_ms_.begin() + 50000);
    // finished_ advances even for a group given up at stop, so flush callers do not wait for ever.
    finished_ += group.size();
    done_.notify_all();
  }
}

}  // namespace kovi::bridge
