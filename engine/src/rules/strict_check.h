// A strict reading of a rule pack, for its authors: beyond the check every
// pack passes, every program and expression of the pack is read without
// running it, so that a misspelt operation or statement is found before a
// device meets it.
#pragma once

#include <string>
#include <vector>

#include "json/value.h"

namespace kovi::rules {

struct Finding {
  std::string path;  // where in the pack: "entities.light.variants[2].steps[0]"
  std::string message;
};

// Every problem found, each with its place, in pack order (the roles an
// entity uses without defining them and its cover's role names after the
// rest of that entity), every unknown name with the closest known one when
// one is close:
// - an operation that is no form of the language and no function, a
//   member an operation does not read, a built-in or pack function called
//   with another number of arguments than it takes, a "call" of a function
//   the pack does not define;
// - a statement its program's statement set does not know, a member a
//   statement (or its object of operands) does not take, a "$use" of a
//   template the pack does not have;
// - a DP kind a role asks for that is no kind, a property type that is no
//   type, a member an entity definition, variant, layout row, state, cover
//   definition, platform, function or "unused" variant does not have;
// - a role an action, layout row, "role_order" or path ("roles.x",
//   "values.x") uses that no variant of the entity defines, a cover
//   definition naming a role where a DP code belongs;
// - a platform without an entity definition;
// - a writable declared converter property for which no override block
//   of the pack has a write program.
// Templates are read where they are used, for each entity that uses them;
// a problem inside one is reported once.
std::vector<Finding> strict_check(const json::Value& pack);

}  // namespace kovi::rules
