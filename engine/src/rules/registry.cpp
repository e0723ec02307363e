#include "rules/registry.h"

#include <array>
#include <exception>
#include <utility>

#include "rules/fingerprint.h"

namespace kovi::rules {

namespace {

constexpr const char* kNotRegistered = "rules are required or rules_id is not registered";
constexpr const char* kPoisoned = "rule registry poisoned";
constexpr const char* kDifferentContent = "rule id already registered with different content";

Status same_content(const RulePack& installed, std::string_view fingerprint) {
  if (installed.fingerprint == fingerprint) return done();
  return rules_error(kDifferentContent);
}

}  // namespace

// Holds the registry's mutex; when an exception unwinds through its scope,
// the registry is marked damaged before the mutex is released.
class RuleRegistry::Access {
 public:
  explicit Access(const RuleRegistry& registry)
      : registry_(registry), lock_(registry.mutex_), unwinding_(std::uncaught_exceptions()) {}
  ~Access() {
    if (std::uncaught_exceptions() > unwinding_ && !registry_.damaged_) {
      registry_.damaged_ = true;
      registry_.generation_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  bool usable() const noexcept { return !registry_.damaged_; }

 private:
  const RuleRegistry& registry_;
  std::unique_lock<std::mutex> lock_;
  int unwinding_;
};

RuleRegistry& RuleRegistry::process() {
  static RuleRegistry registry;
  return registry;
}

Result<RulePackRef> RuleRegistry::lookup(std::string_view id) const {
  RulePackRef found;
  bool usable;
  {
    Access access(*this);
    usable = access.usable();
    if (usable) {
      auto it = entries_.find(id);
      if (it != entries_.end()) found = it->second;
    }
  }
  if (!usable) return rules_error(kPoisoned);
  if (!found) return rules_error(kNotRegistered);
  return found;
}

Status RuleRegistry::install(std::string_view id, json::Value document) {
  RulePackRef existing;
  bool usable;
  {
    Access access(*this);
    usable = access.usable();
    if (usable) {
      auto it = entries_.find(id);
      if (it != entries_.end()) existing = it->second;
    }
  }
  if (!usable) return rules_error(kPoisoned);
  // The installed pack is immutable, so the comparison needs no lock: the
  // answer is the one the registry's state at the lookup gives.
  if (existing) return same_content(*existing, rule_fingerprint(document));

  Result<RulePackRef> built = build_rule_pack(std::move(document));
  if (!built.ok()) return std::move(built).error();
  return install(id, std::move(built).value());
}

Status RuleRegistry::install(std::string_view id, RulePackRef pack) {
  std::string key(id);
  RulePackRef existing;
  bool usable;
  {
    Access access(*this);
    usable = access.usable();
    if (usable) {
      // Another request may have installed the id meanwhile; it then counts
      // as installed before this one started.
      auto [it, inserted] = entries_.try_emplace(std::move(key), pack);
      if (!inserted) existing = it->second;
      if (inserted) generation_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  if (!usable) return rules_error(kPoisoned);
  if (existing) return same_content(*existing, pack->fingerprint);
  return done();
}

Result<bool> RuleRegistry::remove(std::string_view id) {
  // The removed entry is destroyed after the lock is released: a large pack
  // takes a while to free, and an operation may still be holding it anyway.
  decltype(entries_)::node_type removed;
  bool usable;
  {
    Access access(*this);
    usable = access.usable();
    if (usable) {
      auto it = entries_.find(id);
      if (it != entries_.end()) {
        removed = entries_.extract(it);
        generation_.fetch_add(1, std::memory_order_acq_rel);
      }
    }
  }
  if (!usable) return rules_error(kPoisoned);
  return !removed.empty();
}

Status RuleRegistry::for_each(const std::function<void(std::string_view, const RulePack&)>& visit) const {
  Access access(*this);
  if (!access.usable()) return rules_error(kPoisoned);
  for (const auto& [id, pack] : entries_) visit(id, *pack);
  return done();
}

bool RuleRegistry::poisoned() const {
  Access access(*this);
  return !access.usable();
}

Result<const RulePack*> lookup_rules(std::string_view id) {
  struct Remembered {
    std::string id;
    RulePackRef pack;
  };
  thread_local std::uint64_t generation = ~std::uint64_t{0};
  thread_local std::array<Remembered, 4> recent;
  thread_local std::size_t next = 0;
  const RuleRegistry& registry = RuleRegistry::process();
  // Read before the lookup: a change after it makes the next lookup start
  // afresh.
  const std::uint64_t now = registry.generation();
  if (now != generation) {
    for (Remembered& r : recent) r = Remembered{};
    generation = now;
  }
  for (const Remembered& r : recent)
    if (r.pack && r.id == id) return r.pack.get();
  Result<RulePackRef> found = registry.lookup(id);
  if (!found.ok()) return std::move(found).error();
  Remembered& slot = recent[next++ % recent.size()];
  slot.id.assign(id);
  slot.pack = std::move(found).value();
  return slot.pack.get();
}

}  // namespace kovi::rules
