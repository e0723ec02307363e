// The members each part of a rule pack may hold, as the engine reads them:
// what planning, assembly, entity state and covers look up. The carried
// schema closes the sections it describes (entity definitions, cover
// definitions, platforms, the "unused" variants, functions) with the same
// lists; a test holds the two together. The strict reading of a pack names
// every other member as a misspelling.
#pragma once

#include <string_view>

namespace kovi::rules {

// A platform entry: the table it fills and its descriptors per category.
inline constexpr std::string_view kPlatformKeys[] = {"table", "categories"};

// An entity definition.
inline constexpr std::string_view kEntityKeys[] = {"params",  "composite", "kind",    "expose",
                                                  "update_all", "hazard", "role_order", "cover",
                                                  "variants", "state",   "actions", "layout", "finish"};

// A variant: a leaf with "steps", or a group of nested "variants", tried
// once per element of "each" under the name "as".
inline constexpr std::string_view kVariantKeys[] = {"when", "variants", "each", "as", "steps"};

// A layout row: one host property.
inline constexpr std::string_view kLayoutRowKeys[] = {"when", "name",     "grouped", "definition",
                                                     "read", "write",    "writable", "assume"};

// An entity's "state": values bound first, then the fields computed.
inline constexpr std::string_view kStateKeys[] = {"bind", "fields"};

// A cover definition: the DP codes of the position (in order of
// preference), the target, the motor command and the tilt, and the names
// of the command maps.
inline constexpr std::string_view kCoverKeys[] = {"position", "target", "instruction", "tilt", "words"};

// The "unused" section and each of its variants.
inline constexpr std::string_view kUnusedKeys[] = {"role", "variants"};
inline constexpr std::string_view kUnusedVariantKeys[] = {"when", "platform", "steps"};

// A function of the pack's "functions".
inline constexpr std::string_view kFunctionKeys[] = {"params", "body"};

}  // namespace kovi::rules
