// Whether a status update concerns an entity, as the host asks it with
// "on_update": a plain entity whenever one of its DPs changed, an event
// entity when its event fires, a counting (delta) entity when the report of
// its first DP counts, which also advances the slot's counter.
#pragma once

#include "base/result.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::entity {

// {"slot", "write_state", "fire"} for one update. `changed` is a list of
// names (null: every entity updates, the slot unchanged); `slot` is the
// host's counter record of a delta plan ({"total", "last_ts"}, null for
// none yet); `timestamps` holds the report time per DP code; `rules` is the
// rule pack document. A slot that is neither an object nor null fails as
// "slot: invalid type: ..."; a failing event or a total that JSON cannot
// carry is Invalid.
Result<json::Value> on_update(const plan::Plan& plan, json::Value slot, const json::Value& changed,
                              const json::Value& status, const json::Value& timestamps, const json::Value& rules);

}  // namespace kovi::entity
