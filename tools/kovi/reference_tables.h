// The tables of the rule-pack reference that list what the engine knows: a
// table right after a line `<!-- registry: NAME -->`, its first column the
// names in backticks, its last a description. The tool's editor schema
// takes its words from them, and the tests hold them to the engine's own
// lists; both read them here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kovi_cli {

// One row of a registry table: its cells (a "|" escaped as "\|" or inside
// backticks belongs to its cell) and its line in the text, from 1.
struct ReferenceRow {
  std::vector<std::string> cells;
  int line = 0;
};

// Registry name -> the rows of every table marked with it (header and
// separator rows left out), in the text's order.
std::map<std::string, std::vector<ReferenceRow>, std::less<>> reference_tables(std::string_view text);

// The texts in backticks of a cell, in order.
std::vector<std::string> quoted_names(std::string_view cell);

}  // namespace kovi_cli
