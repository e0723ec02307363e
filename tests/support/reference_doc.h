// Reading the rule-pack reference (docs/rules.md) for the tests that run its
// examples and hold its registry tables to the engine's own lists.
//
// Examples are fenced blocks whose info string names their part:
//   ```json expression   one expression, then (prose between is fine)
//   ```json result       the value it gives, or
//   ```text error        the exact failure message
//   ```json bindings     an object of variable name -> value, and
//   ```json pack         a rule pack bound as "rules" (its "functions" are
//                        the functions table): both apply to the
//                        expressions after them, up to the next heading of
//                        level 1 to 3; a later block of the same kind
//                        replaces the earlier one
//   ```json request      a request sent through the C functions, then
//   ```json response     the answer
//   ```json session      a driver created and fed inputs, then
//   ```json outputs      what each input gave
// Every other block whose info string starts with "json" or "text" is a
// mistake: the reference shows nothing it does not run.
//
// A registry table is the table right after a line "<!-- registry: NAME -->":
// its first column holds names in backticks, its last a description.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "reference_tables.h"

namespace kovi_test::reference {

inline std::string read_reference() {
  std::ifstream in(KOVI_SOURCE_DIR "/docs/rules.md", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fenced block, or a heading (kind "heading", text its level as digits).
struct Block {
  std::string kind;  // "expression", "result", ..., or "unknown" for a json/text block of no known kind
  std::string info;  // the fence's info string as written
  std::string text;
  int line = 0;  // of the fence's opening line (of the heading), from 1
};

inline const std::map<std::string, std::string, std::less<>>& known_kinds() {
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"json expression", "expression"}, {"json result", "result"},     {"text error", "error"},
      {"json bindings", "bindings"},     {"json pack", "pack"},         {"json request", "request"},
      {"json response", "response"},     {"json session", "session"},   {"json outputs", "outputs"},
  };
  return kinds;
}

// Every example block and heading of the reference, in order. Blocks of
// other languages (sh, jsonc) are left out.
inline std::vector<Block> blocks(const std::string& doc) {
  std::vector<Block> out;
  std::size_t at = 0;
  int line = 0;
  bool in_fence = false;
  Block current;
  while (at < doc.size()) {
    std::size_t end = doc.find('\n', at);
    if (end == std::string::npos) end = doc.size();
    std::string_view l(doc.data() + at, end - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++line;
    if (in_fence) {
      if (l == "```") {
        in_fence = false;
        if (!current.kind.empty()) out.push_back(current);
      } else {
        current.text.append(l).push_back('\n');
      }
    } else if (l.starts_with("```")) {
      in_fence = true;
      current = Block{};
      current.info = std::string(l.substr(3));
      current.line = line;
      const std::string_view first = std::string_view(current.info).substr(0, current.info.find(' '));
      if (auto k = known_kinds().find(current.info); k != known_kinds().end())
        current.kind = k->second;
      else if (first == "json" || first == "text")
        current.kind = "unknown";
    } else if (l.starts_with("#")) {
      std::size_t level = l.find_first_not_of('#');
      if (level != std::string_view::npos && l[level] == ' ')
        out.push_back(Block{"heading", "", std::to_string(level), line});
    }
    at = end + 1;
  }
  return out;
}

// The registry tables, as the tool reads them.
using Row = kovi_cli::ReferenceRow;
inline auto registries(const std::string& doc) { return kovi_cli::reference_tables(doc); }
using kovi_cli::quoted_names;

inline std::string at_line(int line) { return "docs/rules.md:" + std::to_string(line) + ": "; }

// A block's JSON, or null after a failure naming the block.
inline kovi::json::Value read_block(const Block& b) {
  auto r = kovi::json::read(b.text);
  EXPECT_TRUE(r.ok()) << at_line(b.line) << "the " << b.kind << " block is not JSON: " << r.error;
  return std::move(r.value);
}

}  // namespace kovi_test::reference
