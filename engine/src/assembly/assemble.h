// Assembly: the plans of a device become its descriptor, one binding per
// property, the list of plans not exposed and the covers to build.
#pragma once

#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "base/result.h"
#include "expr/rule_error.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::assembly {

// Assembles `plans` of the device description `device` (after overrides)
// with the device identity `identity` ({"manufacturer", "model", ...}),
// the host's allow-hazardous flag and the rule pack document `rules`. Each
// plan with an entity definition that is exposed contributes its layout
// rows as properties (named through PropertyNamer, the entity's composite
// plans after the first forming groups), and its cover entry. The first
// failing evaluation (hazard, "layout_common", a row's "when", "name",
// "definition" or "writable") is the failure.
// With `where`, a failure also says there where it happened, for a pack
// author: "{platform}:{key}: entities.{platform}.layout[2].name".
Result<Assembly, expr::RuleError> assemble(const json::Value& device, const std::vector<plan::Plan>& plans,
                                           const json::Value& identity, bool allow_hazardous,
                                           const json::Value& rules, std::string* where = nullptr);

}  // namespace kovi::assembly
