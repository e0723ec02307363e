// The declarative converter of an override block ("converters" member
// "declarative"): host properties declared in the block and fed by rule
// programs that run when the device reports, a timer fires, the host writes
// one of the properties, or the device link drops.
//
// This is the static check made whenever the override is validated; it
// runs no program. Driver creation turns a checked converter into a machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.h"
#include "rules/overrides/check_support.h"

namespace kovi::overrides {

// The members of a converter, as machines read them: the declared
// properties, the state a machine starts with, and its programs. The check
// reads "props", "write" and the three programs; it names no member as
// unknown.
inline constexpr std::string_view kConverterKeys[] = {"props", "initial_state", "update", "timer", "reset", "write"};

// The members of a property declaration; any other is "unknown key {}".
inline constexpr std::string_view kDeclarationKeys[] = {"type",   "label",   "class",    "category", "unit",
                                                        "series", "rw",      "role",     "min",      "max",
                                                        "step",   "options", "requires", "group",    "src"};

// Checks a converter: "props" (property declarations), "write" (property
// name -> program), and the programs "update", "timer" and "reset" (which
// may only assign state). A writable property (or a trigger) without its
// program under "write" passes: the converter may be one layer of several,
// and creation checks the merged one. `rule_pack` is the pack the override belongs to; converter
// programs cannot use its templates, so nothing of it is read.
Check validate_converter(const json::Value& converter, const json::Value& rule_pack);

// Checks one converter program statically: its shape, the keys of every
// statement, that "set" assigns only state, that "emit" names a property
// declared in `props`, that a delay written as a literal is one the runner
// accepts, and that "send" has exactly a code and a value. `level` is the
// nesting level of `program` (0 for a converter's own program); a program
// at the runner's nesting limit is refused as the runner would refuse it.
// In a `reset` program statements may only assign state, at every level.
Check validate_program(const json::Value& program, const json::Value& props, std::uint32_t level, bool reset);

}  // namespace kovi::overrides
