// Messages the broker delivers again: recognised by packet id and content
// when first seen on an earlier connection or by an earlier run, and
// forgotten once their acknowledgement surely went out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "deliveries.h"

namespace {

using kovi::bridge::Deliveries;
using Kind = Deliveries::Kind;

// One event in a register's life, and what it must answer.
struct Event {
  enum What { Connect, Arrive, Finish, Ack, Forget } what;
  int mid = 0;                   // Arrive, Finish
  std::uint64_t digest = 0;      // Arrive
  std::uint64_t ticket = 0;      // Arrive; Ack: through
  double at = 0;                 // Connect, Ack, Forget: the time
  Kind kind = Kind::New;         // Arrive: the verdict
  bool wait = false;             // Arrive: finished with the original
  // The whole vector is compared with what finished returns, so both the count and the order of
  // released tickets matter.
  std::vector<std::uint64_t> waiting = {};  // Finish: the tickets it releases
  std::size_t forgotten = 0;     // Forget: how many
};

// Aggregate initialisation fills what, mid, digest, ticket and at in member order, so the time
// lands in at and the verdict stays New.
Event connect(double at) { return {Event::Connect, 0, 0, 0, at}; }
Event arrive(int mid, std::uint64_t digest, std::uint64_t ticket, Kind kind = Kind::New, bool wait = false) {
  return {Event::Arrive, mid, digest, ticket, 0, kind, wait};
}
// The tickets to release come after kind and wait in member order, so they are assigned after
// construction instead of passed positionally.
Event finish(int mid, std::vector<std::uint64_t> waiting = {}) {
  Event e{Event::Finish, mid};
  e.waiting = std::move(waiting);
  return e;
}
Event ack(std::uint64_t through, double at) { return {Event::Ack, 0, 0, through, at}; }
// The time and the expected count are set by assignment, which skips the Arrive-only members that
// sit between them.
Event forget(double at, std::size_t n) {
  Event e{Event::Forget};
  e.at = at;
  e.forgotten = n;
  return e;
}

TEST(Deliveries, MessagesDeliveredAgainAreRecognised) {
  struct Case {
    std::string what;
    std::vector<Event> events;
  };
  const std::vector<Case> cases = {
      {"a message seen once is new, and so is the next",
       {connect(0), arrive(1, 100, 1), finish(1), arrive(2, 200, 2)}},
      {"stored, connection lost before the acknowledgement: the same message again is not stepped",
       {connect(0), arrive(1, 100, 1), finish(1), connect(5), arrive(1, 100, 2, Kind::Again, false)}},
      {"still stepping when it comes again: it finishes with the original",
       {connect(0), arrive(1, 100, 1), connect(5), arrive(1, 100, 2, Kind::Again, true), finish(1, {2})}},
      {"the same packet id with another content is a new message (the broker had the acknowledgement)",
       {connect(0), arrive(1, 100, 1), finish(1), connect(5), arrive(1, 999, 2, Kind::New)}},
      {"on the same connection a packet id comes again only for a new message",
       {connect(0), arrive(1, 100, 1), finish(1), ack(1, 1), arrive(1, 100, 2, Kind::New)}},
      {"acknowledged and then the connection dropped within the grace: still recognised",
       {connect(0), arrive(1, 100, 1), finish(1), ack(1, 1), forget(5, 0), connect(6),
        arrive(1, 100, 2, Kind::Again)}},
      {"acknowledged and the connection kept past the grace: forgotten",
       {connect(0), arrive(1, 100, 1), finish(1), ack(1, 1), forget(10.5, 0), forget(11, 1), connect(20),
        arrive(1, 100, 2, Kind::New)}},
      {"an acknowledgement covers only the tickets written",
       {connect(0), arrive(1, 100, 1), arrive(2, 200, 2), finish(1), finish(2), ack(1, 1), forget(12, 1),
        connect(13), arrive(2, 200, 3, Kind::Again), arrive(1, 100, 4, Kind::New)}},
      {"what an earlier connection left is forgotten a window after the new one came up",
       {connect(0), arrive(1, 100, 1), finish(1), connect(5), forget(34, 0), forget(35, 1),
        arrive(1, 100, 2, Kind::New)}},
      {"one delivered again is acknowledged with its new ticket, then forgotten",
       {connect(0), arrive(1, 100, 1), finish(1), connect(5), arrive(1, 100, 2, Kind::Again), ack(2, 6),
        forget(16, 1), connect(17), arrive(1, 100, 3, Kind::New)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh register for each case, built with 10 and 30, and the cases' times sit on both sides
    // of these. An acknowledgement at 1 is still held at 10.5 and forgotten at 11. A connection
    // made at 5 still holds what the earlier connection left at 34 and drops it at 35.
    Deliveries d(10, 30);
    // Connection ids start at 1 and rise by one on each Connect event. Every Arrive and Ack passes
    // the current id, which is how the register tells a redelivery on a later connection from a
    // reuse on the same one.
    std::uint64_t connection = 0;
    // Holds the seq that arrive returned for each mid judged New, so a later Finish can pass it
    // back. A mid that arrives Again does not overwrite it, which is why finish(1, {2}) in the
    // third case uses the original's seq and releases ticket 2.
    std::map<int, std::int64_t> seq_of;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      SCOPED_TRACE("event " + std::to_string(i));
      switch (e.what) {
        case Event::Connect: d.connected(++connection, e.at); break;
        case Event::Arrive: {
          auto v = d.arrive(e.mid, e.digest, connection, e.ticket);
          EXPECT_EQ(v.kind, e.kind);
          // wait is only meaningful for an Again verdict, so it is checked only then.
          if (e.kind == Kind::Again) {
            EXPECT_EQ(v.wait, e.wait);
          }
          if (e.kind == Kind::New) seq_of[e.mid] = v.seq;
          break;
        }
        // The cases only finish mids that first arrived New, so the lookup never default-inserts a
        // seq of 0 here.
        case Event::Finish: EXPECT_EQ(d.finished(e.mid, seq_of[e.mid]), e.waiting); break;
        // The second argument is the literal 1 in every case; only the connection, the
        // through-ticket and the time vary.
        case Event::Ack: d.acknowledged(connection, 1, e.ticket, e.at); break;
        case Event::Forget: {
          // The earlier-run flag is ignored here; the next test checks it.
          bool earlier = false;
          // Only the number of entries forget returns is checked, not which ones.
          EXPECT_EQ(d.forget(e.at, earlier).size(), e.forgotten);
          break;
        }
      }
    }
  }
}

TEST(Deliveries, WhatAnEarlierRunStoredIsPublishedAgain) {
  Deliveries d(10, 30);
  // Two stored deliveries. Their first two fields match the mid and digest passed to arrive below,
  // and the last field is the messages text handed back on redelivery.
  d.restore({{7, 700, 3, R"([["kovi/plug1/energy","0.4",1,true]])"}, {8, 800, 4, "[]"}});
  d.connected(1, 100);
  // A restored mid and digest arriving on the first connection is judged AgainFromEarlierRun, and
  // the stored messages text comes back unchanged so it can be published again.
  auto v = d.arrive(7, 700, 1, 1);
  EXPECT_EQ(v.kind, Kind::AgainFromEarlierRun);
  EXPECT_EQ(v.messages, R"([["kovi/plug1/energy","0.4",1,true]])");
  // Once: the same message once more is a new one.
  EXPECT_EQ(d.arrive(7, 700, 1, 2).kind, Kind::New);
  // Another content under a stored packet id: new.
  EXPECT_EQ(d.arrive(8, 801, 1, 3).kind, Kind::New);
  // Before a connection nothing is forgotten; after the window, the earlier
  // run's deliveries are, all at once.
  Deliveries e(10, 30);
  // A register restored before any connected call, for checking the window alone.
  e.restore({{9, 900, 1, "[]"}});
  bool earlier = false;
  // With no connection yet, even a late time forgets nothing and leaves the flag false.
  e.forget(1000, earlier);
  EXPECT_FALSE(earlier);
  e.connected(1, 1000);
  // 1029 is 29 after the connection at 1000, so the window of 30 has not passed. At 1030 it has,
  // and the flag turns true.
  e.forget(1029, earlier);
  EXPECT_FALSE(earlier);
  e.forget(1030, earlier);
  EXPECT_TRUE(earlier);
  // Once forgotten, the same mid and digest are no longer recognised and count as New.
  EXPECT_EQ(e.arrive(9, 900, 1, 1).kind, Kind::New);
  // The flag is raised only by the call that drops the earlier run's deliveries; later calls leave
  // it false.
  e.forget(2000, earlier);
  EXPECT_FALSE(earlier) << "said once";
}

TEST(Deliveries, TheDigestCoversTopicAndPayload) {
  // The digest is deterministic and depends on both arguments. The third check shows that the
  // split between topic and payload counts: "ab" with "" must differ from "a" with "b".
  EXPECT_EQ(Deliveries::digest("a", "b"), Deliveries::digest("a", "b"));
  EXPECT_NE(Deliveries::digest("a", "b"), Deliveries::digest("a", "c"));
  EXPECT_NE(Deliveries::digest("ab", ""), Deliveries::digest("a", "b"));
}

}  // namespace
