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

// Every problem found, in pack order: an expression operation that is no
// form of the language and no function ("unknown expression op {name}"),
// a call of a function the pack does not define ("unknown function
// {name}") or with another number of arguments than its parameters, a
// statement its program's statement set does not know, a key a statement
// does not take, a "$use" of a template the pack does not have. Reads the
// entities (variants, "finish", "state", "layout", "actions", "hazard"),
// "layout_common", the "unused" variants and the "functions"; templates
// are read where they are used.
std::vector<Finding> strict_check(const json::Value& pack);

}  // namespace kovi::rules
