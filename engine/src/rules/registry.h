// The rule registry: rule packs installed by the host under identifiers of
// its choice, and the content fingerprint that identifies a pack.
//
// One registry serves the whole process (RuleRegistry::process()); further
// instances exist only where a separate one is wanted (tests). Installed
// packs are immutable and shared: a lookup hands out a counted reference, so
// its cost does not depend on the pack's size and removing a pack never
// disturbs an operation that is using it.
//
// One mutex guards the entries and is held only for a lookup, an insertion
// or a removal; checking and fingerprinting a new pack, and destroying a
// removed one, happen outside it. Should an internal fault (an exception)
// unwind while the mutex is held, the registry is marked damaged for good:
// every later registry operation fails with "rule registry poisoned", while
// requests carrying their rule pack inline keep working.
#pragma once

#include <atomic>
#include <cstdint>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "base/rule_pack.h"
#include "json/value.h"
#include "platform/text_hash.h"

namespace kovi::rules {

class RuleRegistry {
 public:
  RuleRegistry() = default;
  RuleRegistry(const RuleRegistry&) = delete;
  RuleRegistry& operator=(const RuleRegistry&) = delete;

  // The registry every request of the process shares.
  static RuleRegistry& process();

  // The pack installed under `id`, or "rules are required or rules_id is
  // not registered".
  Result<RulePackRef> lookup(std::string_view id) const;

  // Installs `document` under `id` (non-empty; the caller checks). An id
  // already present is compared by fingerprint only: identical content
  // succeeds, other content fails with "rule id already registered with
  // different content", without checking the new document. A new id gets
  // the document after it passed the rule pack check (taken over, then
  // shared; callers move it in).
  Status install(std::string_view id, json::Value document);

  // Installs a pack that was already built (not null). Same outcomes as the
  // install() above, without the check.
  Status install(std::string_view id, RulePackRef pack);

  // Removes the entry of `id`: true when there was one.
  Result<bool> remove(std::string_view id);

  // Calls `visit` for every entry while holding the lock, so it must be
  // short and must not call back into the registry. An exception escaping
  // `visit` leaves the registry damaged.
  Status for_each(const std::function<void(std::string_view id, const RulePack& pack)>& visit) const;

  bool poisoned() const;

  // Changes whenever an entry is added or removed, or the registry is
  // damaged: what a lookup finds can only differ from an earlier one after
  // the generation changed.
  std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }

 private:
  class Access;
  mutable std::mutex mutex_;
  mutable bool damaged_ = false;  // guarded by mutex_; never cleared
  mutable std::atomic<std::uint64_t> generation_{0};
  std::unordered_map<std::string, RulePackRef, TextHash, std::equal_to<>> entries_;
};

// The process registry's lookup, as dispatch uses it for "rules_id". Each
// thread remembers the few packs it looked up last with the registry's
// generation; while nothing was installed or removed since, a lookup is
// answered from there, without the registry's lock and without touching
// the pack's shared reference count, which threads stepping devices side
// by side would otherwise all contend for. The pack stays alive until the
// thread's next lookup, that is for the whole operation that asked.
Result<const RulePack*> lookup_rules(std::string_view id);

}  // namespace kovi::rules
