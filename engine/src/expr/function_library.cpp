// The one lookup from operation name to library function, joined from the
// groups, and the size check shared by the collection builders.
#include <algorithm>
#include <unordered_map>

#include "expr/functions.h"

namespace kovi::expr {

namespace {

using FunctionTable = std::unordered_map<std::string_view, const FunctionEntry*>;

// The registered groups, newest first. Registration happens while the
// engine is loaded, before the table is first built.
const FunctionGroup* registered_groups = nullptr;

void add_group(FunctionTable& table, std::span<const FunctionEntry> group) {
  for (const FunctionEntry& e : group) table.emplace(e.name, &e);
}

// Built once, on first use; the initialisation of a function-local static
// is thread-safe and the table is only read afterwards.
const FunctionTable& function_table() {
  static const FunctionTable table = [] {
    FunctionTable t;
    t.reserve(96);
    add_group(t, comparison_functions());
    add_group(t, number_functions());
    add_group(t, text_functions());
    add_group(t, collection_functions());
    add_group(t, colour_functions());
    for (const FunctionGroup* g = registered_groups; g != nullptr; g = g->next()) add_group(t, g->entries());
    return t;
  }();
  return table;
}

}  // namespace

FunctionGroup::FunctionGroup(std::span<const FunctionEntry> entries) noexcept
    : entries_(entries), next_(registered_groups) {
  registered_groups = this;
}

const FunctionEntry* find_function_entry(std::string_view name) {
  const FunctionTable& table = function_table();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

Function find_function(std::string_view name) {
  const FunctionEntry* e = find_function_entry(name);
  return e == nullptr ? nullptr : e->fn;
}

std::vector<const FunctionEntry*> all_functions() {
  std::vector<const FunctionEntry*> out;
  for (const auto& [name, entry] : function_table()) out.push_back(entry);
  std::sort(out.begin(), out.end(), [](const FunctionEntry* a, const FunctionEntry* b) { return a->name < b->name; });
  return out;
}

RuleStatus check_argument_sizes(std::span<const Value> args) {
  std::uint64_t nodes = 0;
  for (const Value& a : args) {
    auto m = measure(a);
    if (!m.ok()) return std::move(m).error();
    // Each argument holds at most kMaxValueNodes nodes, so the sum cannot
    // wrap before it is seen to pass the limit.
    nodes += m->nodes;
    if (nodes > kMaxValueNodes) return rule_error(kValueSizeLimit);
  }
  return rule_ok();
}

}  // namespace kovi::expr
