// The rule language's function library: a table from operation name to
// implementation. A function receives its evaluated arguments, returns a
// new value, never changes its arguments and fails only where documented.
//
// Groups of functions live in their own files (functions_*.cpp), each
// exposing its table; function_library.cpp joins the groups into one
// lookup. The library knows only its own groups: subsystems built on the
// rule language that add functions to it (the value adapter's payload
// functions) register their group with a FunctionGroup object from above.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "expr/rule_context.h"

namespace kovi::expr {

struct CallArgs {
  std::span<const Value> args;
  const Value& op;  // the operation object, for operands that are not arguments
  RuleContext& ctx;
  // The i-th argument, null when missing.
  const Value& operator[](std::size_t i) const noexcept {
    return i < args.size() ? args[i] : json::null_value();
  }
};

using Function = Eval (*)(const CallArgs&);

// How many arguments a function is written with. Calls with another count
// still run (a missing argument is null, a surplus one is ignored), but a
// pack's strict reading names them as mistakes.
inline constexpr std::uint8_t kAnyCount = 255;
struct Arity {
  std::uint8_t min;
  std::uint8_t max;  // kAnyCount: no upper bound
  constexpr bool admits(std::size_t n) const noexcept { return n >= min && (max == kAnyCount || n <= max); }
};

struct FunctionEntry {
  std::string_view name;
  Function fn;
  Arity arity;
  std::span<const std::string_view> keys = {};  // members it reads besides "op" and "args"
};

// The function of that name, or nullptr.
Function find_function(std::string_view name);

// The library's entry of that name, or nullptr.
const FunctionEntry* find_function_entry(std::string_view name);

// Every function of the library, its own groups and the registered ones,
// sorted by name.
std::vector<const FunctionEntry*> all_functions();

// The groups.
std::span<const FunctionEntry> comparison_functions();
std::span<const FunctionEntry> number_functions();
std::span<const FunctionEntry> text_functions();
std::span<const FunctionEntry> collection_functions();
std::span<const FunctionEntry> colour_functions();

// Registers a group defined outside the rule language for the life of the
// process. Only for objects at namespace scope: they are constructed while
// the engine is loaded, before any rule runs, and the library is read-only
// from its first lookup on. A name already in the library keeps its first
// function.
class FunctionGroup {
 public:
  explicit FunctionGroup(std::span<const FunctionEntry> entries) noexcept;
  FunctionGroup(const FunctionGroup&) = delete;
  FunctionGroup& operator=(const FunctionGroup&) = delete;

  std::span<const FunctionEntry> entries() const noexcept { return entries_; }
  const FunctionGroup* next() const noexcept { return next_; }

 private:
  std::span<const FunctionEntry> entries_;
  const FunctionGroup* next_;
};

// Measures every argument on its own limits and fails with "rule value size
// limit exceeded" when their node counts add up to more than 100,000: the
// collection builders check this before building.
RuleStatus check_argument_sizes(std::span<const Value> args);

}  // namespace kovi::expr
