// The store: changes applied and read back after reopening, group commit
// (boundaries, order, what runs after a commit), the row's export and
// import, and databases that must be refused.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "json/reader.h"
#include "json/writer.h"
#include "store.h"
#include "temp_dir.h"

namespace {

using namespace kovi::bridge;
using Mode = Store::Mode;

// Builds a full device row whose description embeds the id. The state can be given; otherwise it
// is {"seq":1}. Its two timers are listed with the later deadline first (c0:settle at ...4.5,
// m0:tick at ...1.25), so loading shows the store's own ordering rather than the order of
// insertion.
DeviceRow row(const std::string& id, const std::string& state = R"({"seq":1})") {
  DeviceRow r;
  r.id = id;
  r.description = R"({"id":")" + id + R"(","category":"dj"})";
  r.options = R"({"use_quirks":false})";
  r.state = state;
  r.settings = R"({"cover":{"settle":30}})";
  r.pack = "00aa";
  r.timers = {{"c0:settle", 1700000004.5}, {"m0:tick", 1700000001.25}};
  return r;
}

// Loads every row and fails the test if load returns false or reports any problem rows. Callers
// index into the result and rely on rows coming back ordered by id.
std::vector<DeviceRow> load_all(Store& store) {
  std::vector<DeviceRow> rows;
  std::vector<std::string> problems;
  std::string error;
  EXPECT_TRUE(store.load(rows, problems, error)) << error;
  EXPECT_TRUE(problems.empty());
  return rows;
}

// Applies the whole vector in one call and records a failure carrying the store's message when it
// is refused. The returned flag lets a caller stop early.
bool apply(Store& store, std::vector<Op> ops) {
  std::string error;
  const bool ok = store.apply(ops, error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

TEST(Store, ChangesAreKeptAcrossReopening) {
  TempDir dir;
  const std::string path = dir.file("bridge.db");
  std::string error;
  {
    // run() counts openings in Run mode: 1 for a new file, and 2 after reopening below.
    auto store = Store::open(path, Mode::Run, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->run(), 1);
    apply(*store, {op::PutDevice{row("lamp1")}, op::PutDevice{row("plug1")}});
    // SaveState with nullopt for settings and pack leaves those columns as they were, while given
    // strings replace them. Arming m0:tick again moves its deadline to ...099. ClearTimers drops
    // every timer of plug1.
    apply(*store, {op::SaveState{"lamp1", R"({"seq":2})", std::nullopt, std::nullopt},
                   op::ArmTimer{"lamp1", "m0:tick", 1700000099.0}, op::CancelTimer{"lamp1", "c0:settle"},
                   op::ArmTimer{"lamp1", "c1:settle", 1700000050.0},
                   op::SaveState{"plug1", R"({"seq":7})", std::string(R"({})"), std::string("00bb")},
                   op::ClearTimers{"plug1"}});
  }
  auto store = Store::open(path, Mode::Run, error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->run(), 2);
  auto rows = load_all(*store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "lamp1");
  EXPECT_EQ(rows[0].state, R"({"seq":2})");
  EXPECT_EQ(rows[0].settings, R"({"cover":{"settle":30}})");
  EXPECT_EQ(rows[0].pack, "00aa");
  ASSERT_EQ(rows[0].timers.size(), 2u);  // by deadline
  // lamp1 ends with c1:settle (...050) before the re-armed m0:tick (...099). The cancelled
  // c0:settle is gone.
  EXPECT_EQ(rows[0].timers[0].name, "c1:settle");
  EXPECT_DOUBLE_EQ(rows[0].timers[0].deadline, 1700000050.0);
  EXPECT_EQ(rows[0].timers[1].name, "m0:tick");
  EXPECT_DOUBLE_EQ(rows[0].timers[1].deadline, 1700000099.0);
  EXPECT_EQ(rows[1].id, "plug1");
  EXPECT_EQ(rows[1].state, R"({"seq":7})");
  EXPECT_EQ(rows[1].settings, "{}");
  EXPECT_EQ(rows[1].pack, "00bb");
  EXPECT_TRUE(rows[1].timers.empty());

  // After removal, device() returns no row and leaves error empty. An empty error is how a missing
  // device is told apart from a read that failed.
  apply(*store, {op::RemoveDevice{"lamp1"}});
  rows = load_all(*store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "plug1");
  std::optional<DeviceRow> gone = store->device("lamp1", error);
  EXPECT_FALSE(gone);
  EXPECT_EQ(error, "");
}

// Another writer holding the database is waited for (a backup, an
// import that slipped past the lock).
TEST(Store, ABusyDatabaseIsWaitedFor) {
  TempDir dir;
  std::string error;
  auto store = Store::open(dir.file("bridge.db"), Mode::Run, error);
  ASSERT_TRUE(store) << error;
  apply(*store, {op::PutDevice{row("lamp1")}});
  // Another connection holds the write lock: the group cannot commit.
  sqlite3* other = nullptr;
  // A second raw connection to the same file. BEGIN IMMEDIATE takes the write lock at once, so the
  // store's next commit has to wait for it.
  ASSERT_EQ(sqlite3_open(dir.file("bridge.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // A zero busy timeout means this connection never waits on the store itself.
  sqlite3_busy_timeout(other, 0);
  std::vector<Op> ops = {op::SaveState{"lamp1", R"({"seq":9})", std::nullopt, std::nullopt}};
  // (The store waits up to 5 s for a lock; release it from here after a
  // moment so that the test shows the wait ends in a commit.)
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  // apply blocks while the thread holds the lock for about 100 ms, then commits. It returns true
  // only because the store's wait outlasts the hold.
  EXPECT_TRUE(store->apply(ops, error)) << error;
  // Joined before closing, since the thread still uses the other connection for its rollback.
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(store->device("lamp1", error)->state, R"({"seq":9})");
}

TEST(Store, RowsThatDoNotReadAreNamedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.file("bridge.db");
  std::string error;
  {
    auto store = Store::open(path, Mode::Run, error);
    ASSERT_TRUE(store);
    apply(*store, {op::PutDevice{row("good")}});
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Rows written behind the store's back, with columns in the order id, description, options,
  // state, settings, pack: a description cut short, a description that is an array, options that
  // are null, and settings of 7. There is also a timer for good whose deadline is not a number.
  sqlite3_exec(db,
               "INSERT INTO devices VALUES('torn', '{\"id\":', '{}', '', '', '');"
               "INSERT INTO devices VALUES('notobj', '[1]', '{}', '', '', '');"
               "INSERT INTO devices VALUES('badopts', '{}', 'null', '', '', '');"
               "INSERT INTO devices VALUES('badsettings', '{}', '{}', '', '7', '');"
               "INSERT INTO timers VALUES('good', 'nan', 'x');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  auto store = Store::open(path, Mode::Run, error);
  ASSERT_TRUE(store) << error;
  std::vector<DeviceRow> rows;
  std::vector<std::string> problems;
  // Loading still succeeds: the good row is returned, and each bad row becomes a problem string
  // instead of failing the whole load.
  ASSERT_TRUE(store->load(rows, problems, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "good");
  EXPECT_EQ(rows[0].timers.size(), 2u);  // the deadline that is not a number is left out
  // Four problems, ordered by device id, each naming the device and the column that did not read.
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_NE(problems[0].find("device badopts: the stored options do not read"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("device badsettings: the stored settings do not read"), std::string::npos);
  EXPECT_NE(problems[2].find("device notobj: the stored description does not read: not a JSON object"),
            std::string::npos);
  EXPECT_NE(problems[3].find("device torn: the stored description does not read"), std::string::npos);
  // Left as they are.
  EXPECT_EQ(store->device("torn", error)->description, "{\"id\":");
}

// Each case makes a file at the path that open must refuse in both Run and Read mode. The error
// must name the path and, when a part is given, contain it.
TEST(Store, DatabasesThatCannotBeUsedAreRefused) {
  struct Case {
    std::string what;
    std::function<void(const std::string& path)> make;
    std::string error;  // a part of the expected message
  };
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  // A database of many pages (200 devices of 2 KB states).
  auto filled = [](const std::string& path) {
    std::string error;
    auto store = Store::open(path, Mode::Run, error);
    std::vector<Op> ops;
    for (int i = 0; i < 200; ++i)
      ops.push_back(op::PutDevice{row("d" + std::to_string(i), std::string(2000, ' ') + "{}")});
    // All 200 rows go in one apply call, which makes a file of many pages for the damage cases.
    store->apply(ops, error);
  };
  const std::vector<Case> cases = {
      {"a text file", [&](const std::string& p) { write(p, "this is not a database, just some text\n"); },
       "is not a database"},
      {"zeros", [&](const std::string& p) { write(p, std::string(8192, '\0')); }, ""},
      {"a database cut short",
       [&](const std::string& p) {
         filled(p);
         // Halving the file cuts off pages that the database's header still counts. The store has
         // to notice this at open and call it damaged.
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
       },
       "damaged"},
      {"a page scribbled over",
       [&](const std::string& p) {
         filled(p);
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites 4096 bytes starting at offset 4096 * 3 with one repeated byte, leaving the
         // size unchanged.
         f.seekp(4096 * 3);
         const std::string junk(4096, '\x5a');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       },
       "damaged"},
      {"another program's database",
       [&](const std::string& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         // A valid SQLite file without the store's tables. It is refused rather than taken over.
         sqlite3_exec(db, "CREATE TABLE songs(title TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "not a kovi-bridge database"},
      {"a newer format",
       [&](const std::string& p) {
         std::string error;
         { auto store = Store::open(p, Mode::Run, error); }
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "UPDATE meta SET value = 'kovi-bridge 9' WHERE key = 'format'", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "format \"kovi-bridge 9\""},
      {"a folder", [&](const std::string& p) { std::filesystem::create_directory(p); }, "cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("bridge.db");
    c.make(path);
    // Read mode is checked as well, so an export refuses each of these files just as a run does.
    for (Mode mode : {Mode::Run, Mode::Read}) {
      std::string error;
      auto store = Store::open(path, mode, error);
      EXPECT_FALSE(store);
      EXPECT_NE(error.find(path), std::string::npos) << error;
      if (!c.error.empty()) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
      }
    }
  }
}

TEST(Store, OneBridgeAtATime) {
  TempDir dir;
  const std::string path = dir.file("bridge.db");
  std::string error;
  auto running = Store::open(path, Mode::Run, error);
  ASSERT_TRUE(running) << error;
  apply(*running, {op::PutDevice{row("lamp1")}});
  // Another bridge, or an import, is refused while it runs ...
  for (Mode mode : {Mode::Run, Mode::Change}) {
    auto second = Store::open(path, mode, error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("in use by another kovi-bridge"), std::string::npos) << error;
  }
  // ... an export reads beside it.
  auto reader = Store::open(path, Mode::Read, error);
  ASSERT_TRUE(reader) << error;
  auto r = reader->device("lamp1", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->state, R"({"seq":1})");
  // Releasing the running store frees the file, so a Change open now succeeds.
  running.reset();
  EXPECT_TRUE(Store::open(path, Mode::Change, error)) << error;
  // A database that is not there is not made by an export.
  EXPECT_FALSE(Store::open(dir.file("none.db"), Mode::Read, error));
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));
}

TEST(Store, DeliveriesAreKeptPerRun) {
  TempDir dir;
  const std::string path = dir.file("bridge.db");
  std::string error;
  {
    auto store = Store::open(path, Mode::Run, error);
    // Three deliveries noted in this run. The four numbers are given positionally; digest, mid and
    // messages are the fields read back below.
    apply(*store, {op::NoteDelivery{{5, 0xfeedfacecafebeefull, store->run(), 1, "[]"}},
                   op::NoteDelivery{{6, 2, store->run(), 2, R"([["t","p",1,true]])"}},
                   op::NoteDelivery{{7, 3, store->run(), 3, "[]"}}});
    op::RetireDeliveries retire;
    retire.run = store->run();
    // Retiring the current pairs removes delivery 7. The pair (6, 99) matches none, so delivery 6
    // stays.
    retire.current = {{7, 3}, {6, 99}};  // (6, 99) is not there: nothing
    apply(*store, {retire});
  }
  // Reopened, this is a new run, so the deliveries noted before, 5 and 6, now count as earlier.
  auto store = Store::open(path, Mode::Run, error);
  std::vector<Delivery> earlier;
  ASSERT_TRUE(store->earlier_deliveries(earlier, error)) << error;
  ASSERT_EQ(earlier.size(), 2u);
  EXPECT_EQ(earlier[0].mid, 5);
  EXPECT_EQ(earlier[0].digest, 0xfeedfacecafebeefull);
  EXPECT_EQ(earlier[1].mid, 6);
  EXPECT_EQ(earlier[1].messages, R"([["t","p",1,true]])");
  op::RetireDeliveries retire;
  retire.run = store->run();
  retire.earlier = {5};
  // Delivery 9 is noted in the current run, so it never shows among the earlier ones.
  // retire.earlier removes only mid 5 from the earlier runs.
  apply(*store, {op::NoteDelivery{{9, 1, store->run(), 1, "[]"}}, retire});
  earlier.clear();
  store->earlier_deliveries(earlier, error);
  ASSERT_EQ(earlier.size(), 1u);
  EXPECT_EQ(earlier[0].mid, 6);
  retire.earlier.clear();
  // earlier_runs drops every delivery of earlier runs at once, with no mids listed.
  retire.earlier_runs = true;
  apply(*store, {retire});
  earlier.clear();
  store->earlier_deliveries(earlier, error);
  EXPECT_TRUE(earlier.empty());
}

// Group commit: what is submitted within the interval is one transaction;
// what runs after a commit runs in submission order and sees the commit
// done (another connection reads it).
TEST(GroupCommit, StepsAreCommittedTogetherBeforeTheyArePublished) {
  TempDir dir;
  const std::string path = dir.file("bridge.db");
  std::string error;
  auto store = Store::open(path, Mode::Run, error);
  ASSERT_TRUE(store) << error;
  apply(*store, {op::PutDevice{row("lamp1")}});
  auto reader = Store::open(path, Mode::Read, error);
  ASSERT_TRUE(reader) << error;

  // A 100 ms interval: all five submissions below fall inside it and share one transaction.
  GroupCommit commit(store.get(), std::chrono::milliseconds(100));
  std::mutex mutex;
  std::vector<std::string> seen;  // the stored state when each `after` ran
  for (int i = 1; i <= 5; ++i) {
    const std::string state = R"({"seq":)" + std::to_string(i) + "}";
    // Each `after` reads through the separate Read connection, so it sees only what has been
    // committed. The mutex keeps seen whole if `after` runs off the test thread.
    commit.submit({op::SaveState{"lamp1", state, std::nullopt, std::nullopt}}, [&, i] {
      std::string e;
      std::lock_guard lock(mutex);
      seen.push_back(std::to_string(i) + ":" + reader->device("lamp1", e)->state);
    });
  }
  // flush returns once every submitted group is committed and its `after` callbacks have run, so
  // seen is complete here.
  commit.flush();
  // take_figures gives the commit timings with one entry per transaction; that is why its size
  // counts the groups.
  auto figures = commit.take_figures();
  EXPECT_EQ(figures.commit_ms.size(), 1u) << "five steps within the interval, one transaction";
  // Every step of the group runs after the whole group is stored.
  const std::vector<std::string> expected = {"1:{\"seq\":5}", "2:{\"seq\":5}", "3:{\"seq\":5}", "4:{\"seq\":5}",
                                             "5:{\"seq\":5}"};
  EXPECT_EQ(seen, expected);

  // Submissions further apart than the interval are separate groups.
  GroupCommit quick(store.get(), std::chrono::milliseconds(0));
  for (int i = 0; i < 3; ++i) {
    quick.submit({op::SaveState{"lamp1", R"({"seq":10})", std::nullopt, std::nullopt}}, nullptr);
    quick.flush();
  }
  EXPECT_EQ(quick.take_figures().commit_ms.size(), 3u);
  // Nothing to write: nothing committed, `after` still runs in order.
  std::vector<int> order;
  // Empty op lists sit on both sides of one that writes. The callbacks still run 1, 2, 3, in the
  // order they were submitted.
  quick.submit({}, [&] { order.push_back(1); });
  quick.submit({op::SaveState{"lamp1", R"({"seq":11})", std::nullopt, std::nullopt}}, [&] { order.push_back(2); });
  quick.submit({}, [&] { order.push_back(3); });
  quick.flush();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GroupCommit, AGroupThatCannotCommitIsHeldBack) {
  TempDir dir;
  const std::string path = dir.file("bridge.db");
  std::string error;
  auto store = Store::open(path, Mode::Run, error);
  ASSERT_TRUE(store) << error;
  apply(*store, {op::PutDevice{row("lamp1")}});
  // A writer that keeps the database locked for 6 s (the store waits 5 s,
  // then tries again).
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // A 1 ms interval, so the group is ready to commit almost at once and meets the held lock.
  GroupCommit commit(store.get(), std::chrono::milliseconds(1));
  std::atomic<bool> published{false};
  // The store's write waits 5 s on the lock, then the group is retried; it is neither dropped nor
  // published.
  commit.submit({op::SaveState{"lamp1", R"({"seq":42})", std::nullopt, std::nullopt}}, [&] { published = true; });
  // 5.5 s outlasts one 5 s wait, so at least one attempt has failed by now and the callback must
  // not have run.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  EXPECT_FALSE(published.load()) << "published before it was stored";
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // After the rollback the retried commit succeeds, and flush returns only once it and the
  // callback are done.
  commit.flush();
  EXPECT_TRUE(published.load());
  EXPECT_EQ(store->device("lamp1", error)->state, R"({"seq":42})");
}

TEST(GroupCommit, WithoutAStoreNothingIsWritten) {
  // A null store: ops are dropped, callbacks still run in submission order, and no commit timings
  // are recorded.
  GroupCommit commit(nullptr, std::chrono::milliseconds(50));
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) commit.submit({op::RemoveDevice{"x"}}, [&, i] { order.push_back(i); });
  commit.flush();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(commit.take_figures().commit_ms.empty());
}

TEST(Store, ARowMovesAsJson) {
  TempDir dir;
  std::string error;
  auto from = Store::open(dir.file("a.db"), Mode::Run, error);
  auto to = Store::open(dir.file("b.db"), Mode::Run, error);
  ASSERT_TRUE(from && to) << error;
  // An id with a non-ASCII character and a state with a nested object, to check that both survive
  // export and import.
  DeviceRow original = row("Küche", R"({"seq":3,"values":{"power":true},"rules_fingerprint":"ab"})");
  apply(*from, {op::PutDevice{original}});
  // export_row turns the stored row into a JSON value, which to_json writes as text.
  const std::string text = kovi::json::to_json(export_row(*from->device("Küche", error)));
  // The first "state" key is directly followed by the object, showing that the state is embedded
  // as JSON rather than as a quoted string.
  EXPECT_EQ(text.find("\"state\":{\"seq\":3"), text.find("\"state\":"));  // the state as a value, not a string
  DeviceRow back;
  // import_row reads the value back into a DeviceRow with text columns, ready for PutDevice.
  ASSERT_TRUE(import_row(kovi::json::read(text).value, back, error)) << error;
  apply(*to, {op::PutDevice{back}});
  auto moved = to->device("Küche", error);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->description, original.description);
  EXPECT_EQ(moved->options, original.options);
  EXPECT_EQ(moved->state, original.state);
  EXPECT_EQ(moved->settings, original.settings);
  EXPECT_EQ(moved->pack, original.pack);
  ASSERT_EQ(moved->timers.size(), 2u);
  // m0:tick comes first because ...001.25 is before ...004.5, the reverse of the order row() gave
  // them in.
  EXPECT_EQ(moved->timers[0].name, "m0:tick");  // by deadline
  EXPECT_DOUBLE_EQ(moved->timers[0].deadline, 1700000001.25);
  EXPECT_EQ(moved->timers[1].name, "c0:settle");
  EXPECT_DOUBLE_EQ(moved->timers[1].deadline, 1700000004.5);
  // Exported again, the same text.
  EXPECT_EQ(kovi::json::to_json(export_row(*moved)), text);
}

TEST(Store, RowsThatCannotBeImportedAreRefused) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An id must be a non-empty string. Description, state, options and settings must be objects; a
  // string holding JSON does not count. pack must be a string. timers must be an array, each entry
  // with a non-empty name and a numeric deadline; an error names the index, such as timers[1] for
  // the second entry. Unknown members are refused.
  const std::vector<Case> cases = {
      {R"([])", "a device row is a JSON object"},
      {R"({"description":{}})", "id:"},
      {R"({"id":"","description":{}})", "id:"},
      {R"({"id":7,"description":{}})", "id:"},
      {R"({"id":"a"})", "description: expected a JSON object"},
      {R"({"id":"a","description":"{}"})", "description: expected a JSON object"},
      {R"({"id":"a","description":{},"state":[1]})", "state: expected a JSON object"},
      {R"({"id":"a","description":{},"options":3})", "options: expected a JSON object"},
      {R"({"id":"a","description":{},"settings":"x"})", "settings: expected a JSON object"},
      {R"({"id":"a","description":{},"pack":1})", "pack: expected a string"},
      {R"({"id":"a","description":{},"timers":{}})", "timers: expected an array"},
      {R"({"id":"a","description":{},"timers":[{"name":"t"}]})", "timers[0]:"},
      {R"({"id":"a","description":{},"timers":[{"name":"t","deadline":1},{"name":"","deadline":1}]})", "timers[1]:"},
      {R"({"id":"a","description":{},"timers":[{"name":"t","deadline":"soon"}]})", "timers[0]:"},
      {R"({"id":"a","description":{},"extra":1})", "unknown member \"extra\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceRow r;
    std::string error;
    EXPECT_FALSE(import_row(kovi::json::read(c.text).value, r, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  DeviceRow minimal;
  std::string error;
  // Only id and description are required. Options default to "{}", state to empty text, and timers
  // to none.
  ASSERT_TRUE(import_row(kovi::json::read(R"({"id":"a","description":{"id":"a"}})").value, minimal, error)) << error;
  EXPECT_EQ(minimal.options, "{}");
  EXPECT_EQ(minimal.state, "");
  EXPECT_TRUE(minimal.timers.empty());
}

}  // namespace
