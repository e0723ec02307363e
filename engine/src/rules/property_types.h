// The types a host property can have, as a property record's "type" names
// them: what a host shows and how a command to it is checked.
#pragma once

#include <string_view>

namespace kovi::rules {

inline constexpr std::string_view kPropertyTypes[] = {"text", "binary", "number", "select", "event", "trigger"};

// The types whose values are one of the record's "options".
inline constexpr std::string_view kChoiceTypes[] = {"select", "event"};

}  // namespace kovi::rules
