/*
 * Keeps the register of deliveries. Each packet id maps to one Entry, and three queues of Marks
 * decide when an entry is dropped: unacknowledged in ticket order, acknowledged in the order
 * written, and orphans of earlier connections and runs. arrive classifies a message, finished
 * releases the tickets waiting on a step, and acknowledged moves marks from the first queue to the
 * second. connected turns both queues into orphans, and forget erases whatever has aged out,
 * returning the (mid, seq) pairs to delete from the store.
 */
#include "deliveries.h"

#include "shard.h"

namespace kovi::bridge {

std::uint64_t Deliveries::digest(std::string_view topic, std::string_view payload) {
  std::string bytes;
  bytes.reserve(topic.size() + payload.size() + 1);
  bytes += topic;
  // The zero byte between topic and payload keeps ("a", "bc") and ("ab", "c") from producing the
  // same bytes.
  bytes += '\0';
  bytes += payload;
  return fnv1a64(bytes);
}

void Deliveries::restore(std::vector<Earlier> earlier) {
  for (Earlier& e : earlier) {
    Entry entry;
    entry.digest = e.digest;
    entry.seq = e.seq;
    entry.connection = 0;
    entry.finished = true;
    entry.messages = std::move(e.messages);
    // Restored entries and their orphan marks carry ticket 0. forget erases them but does not
    // report them in its list; it only raises earlier_runs.
    orphans_.push_back({e.mid, e.seq, 0, 0});
    by_mid_[e.mid] = std::move(entry);
  }
  earlier_pending_ = true;
}

Deliveries::Verdict Deliveries::arrive(int mid, std::uint64_t digest, std::uint64_t connection, std::uint64_t ticket) {
  Verdict v;
  auto it = by_mid_.find(mid);
  // A delivery counts as a repeat only when the same packet id carries the same digest on another
  // connection. The same connection or another digest falls through as new and replaces the entry.
  if (it != by_mid_.end() && it->second.digest == digest && it->second.connection != connection) {
    Entry& e = it->second;
    if (e.connection == 0) {
      v.kind = Kind::AgainFromEarlierRun;
      v.messages = std::move(e.messages);
      v.seq = e.seq;
      by_mid_.erase(it);
      return v;
    }
    v.kind = Kind::Again;
    v.seq = e.seq;
    if (!e.finished) {
      e.waiters.push_back(ticket);
      v.wait = true;
    }
    // Its acknowledgement now goes out with this ticket's.
    e.connection = connection;
    e.ticket = ticket;
    unacknowledged_.push_back({mid, e.seq, ticket, 0});
    return v;
  }
  // New (a packet id used again for another message means the broker had
  // the acknowledgement of the one before).
  Entry e;
  e.digest = digest;
  e.seq = next_seq_++;
  e.connection = connection;
  e.ticket = ticket;
  v.seq = e.seq;
  unacknowledged_.push_back({mid, e.seq, ticket, 0});
  by_mid_[mid] = std::move(e);
  return v;
}

std::vector<std::uint64_t> Deliveries::finished(int mid, std::int64_t seq) {
  auto it = by_mid_.find(mid);
  // A seq that no longer matches, because the mid was reused for a newer message, returns no
  // waiters.
  if (it == by_mid_.end() || it->second.seq != seq) return {};
  it->second.finished = true;
  return std::move(it->second.waiters);
}

void Deliveries::acknowledged(std::uint64_t connection, std::uint64_t first, std::uint64_t through, double now) {
  if (connection != connection_) return;
  while (!unacknowledged_.empty() && unacknowledged_.front().ticket <= through) {
    Mark m = unacknowledged_.front();
    unacknowledged_.pop_front();
    // Marks below `first`, or whose entry has since been replaced, are dropped instead of being
    // moved to the acknowledged queue.
    if (m.ticket < first || !live(m)) continue;
    m.at = now;
    acknowledged_.push_back(m);
  }
}

void Deliveries::connected(std::uint64_t connection, double now) {
  connection_ = connection;
  // Whatever the last connection had not surely acknowledged may come again.
  for (const Mark& m : unacknowledged_) orphans_.push_back(m);
  for (const Mark& m : acknowledged_) orphans_.push_back(m);
  unacknowledged_.clear();
  acknowledged_.clear();
  orphans_until_ = now + window_;
}

Deliveries::Forgotten Deliveries::forget(double now, bool& earlier_runs) {
  Forgotten out;
  earlier_runs = false;
  while (!acknowledged_.empty() && acknowledged_.front().at + grace_ <= now) {
    const Mark m = acknowledged_.front();
    acknowledged_.pop_front();
    auto it = by_mid_.find(m.mid);
    if (it != by_mid_.end() && it->second.seq == m.seq && it->second.ticket == m.ticket &&
        it->second.waiters.empty()) {
      by_mid_.erase(it);
      out.emplace_back(m.mid, m.seq);
    }
  }
  // Orphans are swept only once a connection is up and `window` seconds have passed since it came
  // up.
  if (connection_ != 0 && !orphans_.empty() && now >= orphans_until_) {
    for (const Mark& m : orphans_) {
      auto it = by_mid_.find(m.mid);
      // Still of an earlier connection (not delivered again since).
      if (it != by_mid_.end() && it->second.seq == m.seq && it->second.ticket == m.ticket &&
          it->second.waiters.empty()) {
        by_mid_.erase(it);
        if (m.ticket != 0) out.emplace_back(m.mid, m.seq);
      }
    }
    orphans_.clear();
    if (earlier_pending_ && !earlier_forgotten_) {
      earlier_forgotten_ = true;
      earlier_runs = true;
    }
  }
  return out;
}

}  // namespace kovi::bridge
