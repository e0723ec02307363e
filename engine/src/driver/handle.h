// The operations on a driver state a host sends back: one step of the
// driver ("handle"), carrying counters into a new state ("carry"), and the
// settings block ("settings").
#pragma once

#include <string>

#include "base/result.h"
#include "base/rule_pack.h"
#include "driver/config_cache.h"
#include "json/value.h"

namespace kovi::driver {

inline constexpr const char* kRulesMismatch = "driver rules do not match the supplied rule pack";
inline constexpr const char* kBadNow = "now must be a finite number supplied by the host";

// One driver step, checking in this order: `driver` reads as a driver state
// ("driver: {reason}") and is consistent ("invalid driver state"); its
// "rules_fingerprint" is the pack's (Rules error); `now` is a finite number;
// `input` reads as an Input ("input: {reason}"). Then the step runs, and the
// answer is {"driver": next state, "outputs": [...]}. The state and the
// input are taken over, not copied.
Result<json::Value> handle(json::Value driver, const json::Value& now, json::Value input, const RulePack& pack);

// The same step for a state whose configuration the cache holds (`found`),
// its run-time members given as the object `rest`: appends the answer's
// text to `out` (borrowing the configuration's text, which `out` holds),
// byte for byte what writing handle()'s answer gives, and returns true.
// Returns false when the step does not succeed: handle() then gives the
// failure, and `out` is to be dropped.
bool handle_cached(CachedState&& found, json::Value&& rest, const json::Value& now, json::Value input,
                   const RulePack& pack, json::SplicedText& out);

// {"driver": `driver` with the delta counters of `old`}: a binding whose
// plan counts reports takes the total and last timestamp of the binding of
// the same name in `old` when that one's plan also counts reports of the
// same "depends_on", and "seq" becomes the larger of the two. `driver` is
// held to the consistency rules, `old` only has to read.
Result<json::Value> carry(json::Value driver, json::Value old);

// The settings block of a consistent driver state.
Result<json::Value> settings(json::Value driver);

}  // namespace kovi::driver
