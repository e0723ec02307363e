// Evaluating expressions of the rule language.
//
// An expression is a JSON value: an object whose "op" member is a string is
// an operation (a special form or a library function), anything else is a
// literal that evaluates to itself. Every operation costs a step and opens a
// nesting level; every produced value is charged.
#pragma once

#include <span>
#include <string_view>

#include "expr/functions.h"
#include "expr/rule_context.h"

namespace kovi::expr {

Eval evaluate(RuleContext& ctx, const Value& expr);

// Whether an operation of that name is one of the language's own forms
// ("get", "if", "call", "map", ...) rather than a library function.
bool special_form(std::string_view name) noexcept;

// A form of the language: its name, the members it reads besides "op",
// how many elements of "args" it reads (none for forms without "args"),
// and how it runs. The forms read their operands themselves, evaluating
// them only as each form says.
struct SpecialForm {
  std::string_view name;
  std::span<const std::string_view> keys;
  Arity args;
  Eval (*run)(RuleContext& ctx, const Value& op);
};

// The forms, in the language's own order, and the form of a name (nullptr
// for a library function or an unknown name).
std::span<const SpecialForm> special_form_table() noexcept;
const SpecialForm* find_special_form(std::string_view name) noexcept;

// Evaluates the member `key` of an operation or a statement; null (not
// evaluated) when it has no such member (or is not an object).
Eval evaluate_member(RuleContext& ctx, const Value& object, std::string_view key);

// One step of a "get" path (also "lookup"): the member of an object named
// by a string segment (a non-string names ""), or the element of an array
// at an index given as an unsigned integer or a string of decimal digits
// with an optional "+". nullptr when nothing is selected.
const Value* select_step(const Value& current, const Value& segment) noexcept;

// The feature mask of a group and a flag: rules.features[group][flag] from
// the newest "rules" binding, as a 64-bit pattern (0 when any step is
// missing).
std::uint64_t feature_mask(const RuleContext& ctx, std::string_view group, std::string_view flag);

}  // namespace kovi::expr
