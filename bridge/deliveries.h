// Messages the broker delivers again.
//
// The broker takes a QoS 1 message as delivered when the bridge's
// acknowledgement reaches it, and the bridge sends that only once the
// message's step is stored (see transport.h). A step can therefore be
// stored while its acknowledgement is lost: the bridge stops, or the
// connection drops, before it goes out. The broker then delivers the
// message again, with the same packet id, on the next connection. This
// register recognises such a message (same packet id, same topic and
// payload, first seen on an earlier connection or by an earlier run) so
// that it is not stepped twice:
//
// - its step still running: it is finished with the original;
// - its step stored by this run: it is finished at once (what the step
//   published was already handed to the library, which keeps QoS 1
//   messages across reconnections);
// - its step stored by an earlier run: what that step published (kept in
//   the store with it) is published again, since the earlier run may have
//   stopped before it went out.
//
// A delivery is forgotten `grace` seconds after its acknowledgement was
// written on a connection that is still up, and a delivery of an earlier
// connection or run `window` seconds after the new connection came up (a
// broker delivers again right after the connection, before anything new).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kovi::bridge {

class Deliveries {
 public:
  struct Earlier {  // one stored by an earlier run
    int mid = 0;
    std::uint64_t digest = 0;
    std::int64_t seq = 0;
    std::string messages;
  };
  enum class Kind {
    New,                  // step it
    Again,                // do not step: finish it now, or with the original (`wait`)
    AgainFromEarlierRun,  // do not step: publish `messages` again
  };
  struct Verdict {
    Kind kind = Kind::New;
    std::int64_t seq = 0;   // New: its number, to store with its step
    bool wait = false;      // Again: finished with the original
    std::string messages;   // AgainFromEarlierRun
  };
  using Forgotten = std::vector<std::pair<int, std::int64_t>>;  // (mid, seq)

  explicit Deliveries(double grace = 10, double window = 30) : grace_(grace), window_(window) {}

  // The deliveries an earlier run stored; they expire `window` after the
  // first connection.
  void restore(std::vector<Earlier> earlier);
  bool has_earlier() const noexcept { return earlier_pending_; }

  // The digest of a message (its topic and payload).
  static std::uint64_t digest(std::string_view topic, std::string_view payload);

  Verdict arrive(int mid, std::uint64_t digest, std::uint64_t connection, std::uint64_t ticket);
  // The step of the delivery `seq` (packet id `mid`) is finished: the
  // tickets that wait on it.
  std::vector<std::uint64_t> finished(int mid, std::int64_t seq);
  // The acknowledgements of tickets first..through were written on
  // `connection` at `now` (seconds, any steady clock).
  void acknowledged(std::uint64_t connection, std::uint64_t first, std::uint64_t through, double now);
  // A connection came up at `now`.
  void connected(std::uint64_t connection, double now);
  // What is forgotten at `now`, to delete from the store; `earlier_runs`
  // is set once when those of earlier runs are all forgotten.
  Forgotten forget(double now, bool& earlier_runs);

  std::size_t size() const noexcept { return by_mid_.size(); }

 private:
  struct Entry {
    std::uint64_t digest = 0;
    std::int64_t seq = 0;
    std::uint64_t connection = 0;  // 0: an earlier run
    std::uint64_t ticket = 0;
    bool finished = false;
    std::vector<std::uint64_t> waiters;
    std::string messages;  // an earlier run's
  };
  struct Mark {
    int mid;
    std::int64_t seq;
    std::uint64_t ticket;
    double at;
  };
  bool live(const Mark& m) const {
    auto it = by_mid_.find(m.mid);
    return it != by_mid_.end() && it->second.seq == m.seq;
  }

  double grace_;
  double window_;
  std::int64_t next_seq_ = 1;
  std::uint64_t connection_ = 0;
  std::map<int, Entry> by_mid_;
  std::deque<Mark> unacknowledged_;  // this connection's, in ticket order
  std::deque<Mark> acknowledged_;    // in the order written, `at` the time
  std::deque<Mark> orphans_;         // of earlier connections and runs
  double orphans_until_ = 0;
  bool earlier_pending_ = false;
  bool earlier_forgotten_ = false;
};

}  // namespace kovi::bridge
