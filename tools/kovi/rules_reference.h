// The rule-pack reference (docs/rules.md), carried by the tool, and what it
// lists: each registry table of the reference (reference_tables.h) gives
// the names it documents and a description of each. The editor schema
// takes its descriptions from here, so an author reads the same words in
// the reference and on hover.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kovi_cli {

struct ReferenceEntry {
  std::string name;
  std::string description;  // Markdown, as the reference writes it
};

// Registry name -> its entries, in the reference's order.
using ReferenceRegistries = std::map<std::string, std::vector<ReferenceEntry>, std::less<>>;

// The reference as built into the tool.
std::string_view rules_reference();

// The registry tables of a reference text.
ReferenceRegistries reference_registries(std::string_view text);

// A Markdown description as plain text: without its backticks.
std::string plain_text(std::string_view markdown);

}  // namespace kovi_cli
