// Library functions: comparison, logic and types.
#include "expr/conversions.h"
#include "expr/functions.h"

namespace kovi::expr {

namespace {

// eq and ne use equal, while same uses the separate same comparison. ne is always the exact
// negation of eq.
Eval fn_eq(const CallArgs& c) { return Value(equal(c[0], c[1])); }
Eval fn_ne(const CallArgs& c) { return Value(!equal(c[0], c[1])); }
Eval fn_same(const CallArgs& c) { return Value(same(c[0], c[1])); }

// Only numbers are ordered; any other pair compares false.
template <typename Compare>
Eval ordered(const CallArgs& c, Compare cmp) {
  const Value& a = c[0];
  const Value& b = c[1];
  // Both operands are read as doubles, so every number form is compared by its double value.
  // Because a non-number makes every comparison false, lt("1", 2) and ge("1", 2) are both false:
  // not(lt) is not ge.
  return Value(a.is_number() && b.is_number() && cmp(a.as_double(), b.as_double()));
}

Eval fn_lt(const CallArgs& c) { return ordered(c, [](double x, double y) { return x < y; }); }
Eval fn_le(const CallArgs& c) { return ordered(c, [](double x, double y) { return x <= y; }); }
Eval fn_gt(const CallArgs& c) { return ordered(c, [](double x, double y) { return x > y; }); }
Eval fn_ge(const CallArgs& c) { return ordered(c, [](double x, double y) { return x >= y; }); }

Eval fn_not(const CallArgs& c) { return Value(!truthy(c[0])); }
Eval fn_truthy(const CallArgs& c) { return Value(truthy(c[0])); }
// Returns the argument itself, not a boolean, when it is truthy, and null otherwise.
Eval fn_some(const CallArgs& c) { return truthy(c[0]) ? c[0] : Value(); }

Eval fn_is_null(const CallArgs& c) { return Value(c[0].is_null()); }
Eval fn_is_number(const CallArgs& c) { return Value(c[0].is_number()); }
Eval fn_is_integer(const CallArgs& c) { return Value(c[0].is_integer()); }

// The language's type names: every number form is "number".
Eval fn_type_of(const CallArgs& c) {
  switch (c[0].type()) {
    case json::Type::Null: return Value("null");
    case json::Type::Bool: return Value("boolean");
    case json::Type::Uint:
    case json::Type::Int:
    case json::Type::Float: return Value("number");
    case json::Type::String: return Value("string");
    case json::Type::Array: return Value("array");
    case json::Type::Object: return Value("object");
  }
  // Reached only if type() returns a value outside the listed enumerators.
  return Value("null");
}

// Each function here takes a fixed number of arguments.
constexpr FunctionEntry kFunctions[] = {
    {"eq", fn_eq, {2, 2}},
    {"ne", fn_ne, {2, 2}},
    {"same", fn_same, {2, 2}},
    {"lt", fn_lt, {2, 2}},
    {"le", fn_le, {2, 2}},
    {"gt", fn_gt, {2, 2}},
    {"ge", fn_ge, {2, 2}},
    {"not", fn_not, {1, 1}},
    {"truthy", fn_truthy, {1, 1}},
    {"some", fn_some, {1, 1}},
    {"is_null", fn_is_null, {1, 1}},
    {"is_number", fn_is_number, {1, 1}},
    {"is_integer", fn_is_integer, {1, 1}},
    {"type_of", fn_type_of, {1, 1}},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the life of the process.
std::span<const FunctionEntry> comparison_functions() { return kFunctions; }

}  // namespace kovi::expr
