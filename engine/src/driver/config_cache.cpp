#include "driver/config_cache.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "assembly/assembly.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/spliced_text.h"
#include "json/writer.h"
#include "json/written_text.h"
#include "platform/text_hash.h"

namespace kovi::driver {

namespace {

using json::Value;

constexpr std::size_t kDefaultCapacity = std::size_t{64} << 20;
// A state is looked up by the hash of its first bytes: the device
// description's start, which names the device. Configurations shorter than
// this, or with a counter inside it, are not kept.
constexpr std::size_t kKeyBytes = 256;
// Configurations with the same first bytes (a device's configurations
// before and after a change) kept side by side at the most.
constexpr std::size_t kSameKey = 2;
// What reading a configuration builds, counted against the bound as this
// many times its text.
constexpr std::size_t kBuiltPerTextByte = 4;
constexpr std::size_t kShards = 16;
constexpr std::size_t kSightings = 4096;

// The configuration members, in the order every state the engine writes
// has them, first.
constexpr std::string_view kConfigurationMembers[] = {"device",     "block",    "plans",  "adapter",
                                                      "switches",   "own_blocks", "assembly", "covers"};

std::size_t capacity_from_environment() {
  const char* text = std::getenv("KOVI_CONFIG_CACHE_BYTES");
  if (text == nullptr || *text == '\0') return kDefaultCapacity;
  std::size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kDefaultCapacity;
    const std::size_t digit = static_cast<std::size_t>(*p - '0');
    if (n > (static_cast<std::size_t>(-1) - digit) / 10) return static_cast<std::size_t>(-1);
    n = n * 10 + digit;
  }
  return n;
}

struct Entry {
  std::shared_ptr<const CachedConfiguration> configuration;
  std::uint64_t key;
  // Set by every use, cleared as eviction passes: an entry used since the
  // last pass gets another round.
  std::shared_ptr<std::atomic<bool>> used;
};

struct Shard {
  std::mutex lock;
  std::unordered_map<std::uint64_t, std::vector<Entry>> by_key;
  std::deque<Entry> age;  // oldest first
  std::size_t bytes = 0;
};

struct Cache {
  std::atomic<std::size_t> capacity{capacity_from_environment()};
  // Changes whenever the cache is emptied, so that what threads remember
  // of it is forgotten too.
  std::atomic<std::uint64_t> generation{1};
  std::array<Shard, kShards> shards;
  // The keys of states written lately, one slot each: a configuration is
  // kept when its key comes round a second time.
  std::array<std::atomic<std::uint64_t>, kSightings> sightings{};
};

Cache& cache() {
  static Cache c;
  return c;
}

// What a thread used last: a device stepped again finds it without a lock.
struct Memo {
  std::uint64_t generation = 0;
  std::uint64_t key = 0;
  std::shared_ptr<const CachedConfiguration> configuration;
  std::shared_ptr<std::atomic<bool>> used;
};
thread_local Memo memo;
thread_local std::uint64_t found_by_thread = 0;

std::uint64_t key_of(std::string_view text, std::size_t pos) {
  return text_hash(text.substr(pos, kKeyBytes));
}

Shard& shard_of(std::uint64_t key) { return cache().shards[(key >> 59) % kShards]; }

// The state at text[pos] against a configuration: every byte outside the
// counters equal, the counters read.
std::optional<CachedState> match(const CachedConfiguration* c, std::string_view text, std::size_t pos, int depth) {
  const std::string& own = c->text;
  CachedState found;
  found.counters.resize(c->holes.size() / 2);
  std::size_t at = pos, from = 0;
  auto same = [&](std::size_t upto) {
    const std::size_t n = upto - from;
    if (text.size() - at < n || std::memcmp(text.data() + at, own.data() + from, n) != 0) return false;
    at += n;
    return true;
  };
  for (std::size_t h = 0; h < c->holes.size(); ++h) {
    if (!same(c->holes[h].begin)) return std::nullopt;
    // A counter as held, as most are, needs no reading: its text is the
    // same and the text goes on as held.
    const CachedConfiguration::Hole& hole = c->holes[h];
    const std::size_t n = hole.end - hole.begin;
    if (text.size() - at > n && std::memcmp(text.data() + at, own.data() + hole.begin, n) == 0 &&
        text[at + n] == own[hole.end]) {
      if (h % 2 == 0)
        found.counters[h / 2].total = c->counters[h / 2].total;
      else
        found.counters[h / 2].last_ts = c->counters[h / 2].last_ts;
      at += n;
      from = hole.end;
      continue;
    }
    // The counters sit in a binding of the assembly's bindings.
    json::ReadAt v = json::read_at(text, at, depth + 4);
    if (!v.ok) return std::nullopt;
    BindingCounter& counter = found.counters[h / 2];
    if (h % 2 == 0) {
      std::string reason;
      if (!assembly::TotalCodec::read(v.value, counter.total, reason)) return std::nullopt;
    } else {
      counter.last_ts = std::move(v.value);
    }
    at = v.end;
    from = c->holes[h].end;
  }
  if (!same(own.size())) return std::nullopt;
  found.end = at;
  found.configuration = c;
  return found;
}

// The configuration of a state the engine wrote, read and checked; none
// when the state does not lead with the configuration members, in order.
std::shared_ptr<const CachedConfiguration> configuration_of(std::string_view text) {
  const std::size_t state_end = json::written_value_end(text, 0);
  if (state_end == json::kNoPosition) return nullptr;
  const std::string_view state = text.substr(0, state_end);
  const std::vector<json::WrittenMember> members = json::written_members(state, 0);
  constexpr std::size_t n = std::size(kConfigurationMembers);
  if (members.size() <= n) return nullptr;
  for (std::size_t i = 0; i < n; ++i)
    if (members[i].key != kConfigurationMembers[i]) return nullptr;
  auto c = std::make_shared<CachedConfiguration>();
  c->text = std::string(state.substr(0, members[n - 1].end));
  c->covers_at = members[n - 1].begin;

  // The counters: "total" and "last_ts" of every binding.
  const json::WrittenMember& assembly = members[n - 2];
  for (const json::WrittenMember& a : json::written_members(state, assembly.begin)) {
    if (a.key != "bindings") continue;
    for (const json::WrittenMember& b : json::written_members(state, a.begin)) {
      const std::vector<json::WrittenMember> fields = json::written_members(state, b.begin);
      const json::WrittenMember* total = nullptr;
      const json::WrittenMember* last_ts = nullptr;
      for (const json::WrittenMember& f : fields) {
        if (f.key == "total") total = &f;
        if (f.key == "last_ts") last_ts = &f;
      }
      if (total == nullptr || last_ts == nullptr || total->end > last_ts->begin) return nullptr;
      c->holes.push_back({total->begin, total->end});
      c->holes.push_back({last_ts->begin, last_ts->end});
    }
  }
  if (c->text.size() < kKeyBytes || (!c->holes.empty() && c->holes.front().begin < kKeyBytes)) return nullptr;

  // Read from a copy, so that no part keeps the object it came from.
  json::ReadResult doc = json::read(state);
  if (!doc.ok()) return nullptr;
  Result<Driver> d = read_driver(static_cast<const Value&>(doc.value));
  if (!d.ok() || d->assembly.bindings.size() * 2 != c->holes.size()) return nullptr;
  // The machines' configurations, in the "machines" member further on.
  for (const json::WrittenMember& m : members) {
    if (m.key != "machines") continue;
    std::size_t at = m.begin + 1;
    for (const machine::Machine& machine : d->machines) {
      // {"config": ..., "state": ...}
      const std::vector<json::WrittenMember> fields = json::written_members(state, at);
      if (fields.size() != 2 || fields[0].key != "config" || fields[1].key != "state" || machine.config == nullptr)
        return nullptr;
      c->machines.push_back(
          {std::string(state.substr(fields[0].begin, fields[0].end - fields[0].begin)), machine.config});
      at = fields[1].end + 2;
    }
  }
  if (c->machines.size() != d->machines.size()) return nullptr;
  for (const assembly::NamedBinding& b : d->assembly.bindings)
    c->counters.push_back({b.binding.total, b.binding.last_ts});
  auto parts = std::make_shared<FixedParts>();
  // Shared read-only from here on: what builds itself on first use is
  // built now.
  d->config.adapter.prepare_lookups();
  parts->config = std::move(d->config);
  parts->assembly = std::move(d->assembly);
  parts->covers = std::move(d->covers);
  c->parts = std::move(parts);
  std::size_t text_bytes = c->text.size();
  for (const CachedConfiguration::MachineConfiguration& m : c->machines) text_bytes += m.text.size();
  c->bytes = text_bytes * (1 + kBuiltPerTextByte);
  return c;
}

// Marks an entry used for eviction; written only when it changes, so that
// threads stepping the same device do not fight over its cache line.
void mark_used(std::atomic<bool>& used) {
  if (!used.load(std::memory_order_relaxed)) used.store(true, std::memory_order_relaxed);
}

// Whether a counter's total (or last timestamp) is still the one held, so
// that the held text is what writing it gives: the same bits, or the same
// number, string, boolean or null.
bool unchanged(const BindingCounter& now, const BindingCounter& held, bool total) {
  if (total) return std::memcmp(&now.total, &held.total, sizeof(double)) == 0;
  const Value& a = now.last_ts;
  const Value& b = held.last_ts;
  if (a.type() != b.type() || a.is_array() || a.is_object()) return false;
  if (a.is_float()) {
    const double x = a.as_double(), y = b.as_double();
    return std::memcmp(&x, &y, sizeof(double)) == 0;
  }
  return json::same(a, b);
}

// Drops the oldest entries not used lately until the shard fits its share.
void evict(Shard& s, std::size_t share) {
  std::size_t passes = s.age.size() * 2;
  while (s.bytes > share && !s.age.empty() && passes-- > 0) {
    Entry e = std::move(s.age.front());
    s.age.pop_front();
    if (e.used->exchange(false, std::memory_order_relaxed) && s.bytes <= share * 2) {
      s.age.push_back(std::move(e));
      continue;
    }
    std::vector<Entry>& same = s.by_key[e.key];
    for (auto it = same.begin(); it != same.end(); ++it) {
      if (it->configuration == e.configuration) {
        same.erase(it);
        break;
      }
    }
    if (same.empty()) s.by_key.erase(e.key);
    s.bytes -= e.configuration->bytes;
  }
}

}  // namespace

std::optional<CachedState> find_configuration(std::string_view text, std::size_t pos, int depth) {
  Cache& c = cache();
  if (c.capacity.load(std::memory_order_relaxed) == 0 || pos >= text.size() ||
      text.size() - pos < kKeyBytes)
    return std::nullopt;
  const std::uint64_t key = key_of(text, pos);
  const std::uint64_t generation = c.generation.load(std::memory_order_acquire);
  if (memo.configuration && memo.key == key && memo.generation == generation) {
    if (auto found = match(memo.configuration.get(), text, pos, depth)) {
      mark_used(*memo.used);
      ++found_by_thread;
      return found;
    }
  }
  std::vector<Entry> candidates;
  {
    Shard& s = shard_of(key);
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.by_key.find(key);
    if (it == s.by_key.end()) return std::nullopt;
    candidates = it->second;
  }
  for (const Entry& e : candidates) {
    if (e.configuration == memo.configuration) continue;  // tried above
    if (auto found = match(e.configuration.get(), text, pos, depth)) {
      mark_used(*e.used);
      memo = Memo{generation, key, e.configuration, e.used};
      ++found_by_thread;
      return found;
    }
  }
  return std::nullopt;
}

void remember_configuration(std::string_view state) {
  Cache& c = cache();
  const std::size_t capacity = c.capacity.load(std::memory_order_relaxed);
  if (capacity == 0 || state.size() < kKeyBytes) return;
  const std::uint64_t key = key_of(state, 0);
  // Kept the second time round only: a state seen once costs nothing.
  std::atomic<std::uint64_t>& seen = c.sightings[key % kSightings];
  if (seen.exchange(key, std::memory_order_relaxed) != key) return;

  Shard& s = shard_of(key);
  {
    // Held already (the text a step of a held configuration wrote).
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.by_key.find(key);
    if (it != s.by_key.end())
      for (const Entry& e : it->second)
        if (state.substr(0, e.configuration->text.size()) == e.configuration->text) return;
  }
  std::shared_ptr<const CachedConfiguration> configuration = configuration_of(state);
  if (!configuration || configuration->bytes > capacity / kShards) return;

  const std::uint64_t generation = c.generation.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> hold(s.lock);
  if (generation != c.generation.load(std::memory_order_relaxed)) return;  // emptied meanwhile
  std::vector<Entry>& same = s.by_key[key];
  for (const Entry& e : same)
    if (e.configuration->text == configuration->text) return;
  if (same.size() >= kSameKey) {
    // The oldest configuration of the device makes room.
    const Entry oldest = same.front();
    same.erase(same.begin());
    for (auto it = s.age.begin(); it != s.age.end(); ++it) {
      if (it->configuration == oldest.configuration) {
        s.age.erase(it);
        break;
      }
    }
    s.bytes -= oldest.configuration->bytes;
  }
  Entry e{configuration, key, std::make_shared<std::atomic<bool>>(false)};
  same.push_back(e);
  s.age.push_back(e);
  s.bytes += configuration->bytes;
  evict(s, capacity / kShards);
}

bool read_cached_machines(const CachedConfiguration& c, std::string_view text, int depth,
                          std::vector<machine::Machine>& out) {
  std::size_t at = 0;
  auto expect = [&](char ch) {
    if (at >= text.size() || text[at] != ch) return false;
    ++at;
    return true;
  };
  if (!expect('[')) return false;
  out.clear();
  out.reserve(c.machines.size());
  auto word = [&](std::string_view w) {
    if (text.size() - at < w.size() || text.compare(at, w.size(), w) != 0) return false;
    at += w.size();
    return true;
  };
  for (std::size_t i = 0; i < c.machines.size(); ++i) {
    if ((i > 0 && !expect(',')) || !word("{\"config\":") || !word(c.machines[i].text) || !word(",\"state\":"))
      return false;
    json::ReadAt state = json::read_at(text, at, depth + 2);
    if (!state.ok) return false;
    at = state.end;
    if (!expect('}')) return false;
    // The configuration without a count of its own: the cache keeps it
    // for the step, and threads stepping one device touch no shared count.
    std::shared_ptr<const Value> unowned(std::shared_ptr<const Value>(), c.machines[i].value.get());
    out.push_back(machine::Machine{std::move(unowned), std::move(state.value)});
  }
  return expect(']') && at == text.size();
}

void write_cached_state(const Driver& d, const CachedConfiguration& c, json::SplicedText& out) {
  const std::string_view own = c.text;
  std::size_t from = 0;
  for (std::size_t h = 0; h < c.holes.size(); ++h) {
    // A counter still as held is written as the held text says.
    if (unchanged(d.counters[h / 2], c.counters[h / 2], h % 2 == 0)) continue;
    out.borrow(own.substr(from, c.holes[h].begin - from));
    const BindingCounter& counter = d.counters[h / 2];
    json::write(h % 2 == 0 ? assembly::TotalCodec::write(counter.total) : counter.last_ts, out.own());
    from = c.holes[h].end;
  }
  // Covers a switch command changed are written anew.
  const std::size_t upto = d.covers_copied ? c.covers_at : own.size();
  out.borrow(own.substr(from, upto - from));
  if (d.covers_copied) json::write(json::to_value(d.covers), out.own());
  // The machines whose configuration is held borrow its text.
  json::write_fields_after("covers", d, out.own(), [&](std::string_view name, std::string& o) {
    if (name != "machines" || d.machines.size() != c.machines.size()) return false;
    for (std::size_t i = 0; i < d.machines.size(); ++i)
      if (d.machines[i].config.get() != c.machines[i].value.get()) return false;
    o.append(",\"machines\":[");
    for (std::size_t i = 0; i < d.machines.size(); ++i) {
      if (i > 0) o.push_back(',');
      o.append("{\"config\":");
      out.borrow(c.machines[i].text);
      out.own().append(",\"state\":");
      json::write(d.machines[i].state, out.own());
      out.own().push_back('}');
    }
    out.own().push_back(']');
    return true;
  });
  out.own().push_back('}');
}

void set_config_cache_capacity(std::size_t bytes) {
  cache().capacity.store(bytes, std::memory_order_relaxed);
  clear_config_cache();
}

std::size_t config_cache_capacity() { return cache().capacity.load(std::memory_order_relaxed); }

void clear_config_cache() {
  Cache& c = cache();
  c.generation.fetch_add(1, std::memory_order_acq_rel);
  for (Shard& s : c.shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.by_key.clear();
    s.age.clear();
    s.bytes = 0;
  }
  for (auto& seen : c.sightings) seen.store(0, std::memory_order_relaxed);
  memo = Memo{};
}

ConfigCacheUse config_cache_use() {
  ConfigCacheUse use;
  use.found_by_thread = found_by_thread;
  for (Shard& s : cache().shards) {
    std::lock_guard<std::mutex> hold(s.lock);
    use.configurations += s.age.size();
    use.bytes += s.bytes;
  }
  return use;
}

}  // namespace kovi::driver
