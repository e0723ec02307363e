// Assigning into a binding along a path: what planning programs do when
// they choose roles and fill in an entity's identity, configuration and
// plan members.
#pragma once

#include <span>
#include <string_view>

#include "expr/rule_context.h"
#include "json/value.h"

namespace kovi::plan {

inline constexpr const char* kEmptyAssignmentPath = "empty assignment path";
inline constexpr const char* kUnknownAssignmentTarget = "unknown assignment target ";

// The newest binding named path[0] is the target ("unknown assignment
// target {}" when there is none; "empty assignment path" for no segments).
// One segment replaces the binding's value. Otherwise the remaining
// segments are walked from it, a value that is not an object becoming an
// empty object first and a missing member being appended as null; at the
// last segment a null `value` removes the member (the object's last member
// takes its place), any other value is set (keeping the member's
// position). The walk is a loop: a path of any length costs its length.
expr::RuleStatus assign_path(expr::RuleContext& ctx, std::span<const std::string_view> path, json::Value value);

}  // namespace kovi::plan
