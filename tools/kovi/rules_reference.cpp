/*
 * Exposes the built-in reference as a view over an externally defined character array and its
 * size, and turns a reference text into registries whose entries pair each backtick-quoted name of
 * a row's first cell with that row's last cell.
 */
#include "rules_reference.h"

#include "reference_tables.h"

#include <cstddef>

extern const char kRulesReference[];
extern const std::size_t kRulesReference_size;

namespace kovi_cli {

std::string_view rules_reference() { return {kRulesReference, kRulesReference_size}; }

ReferenceRegistries reference_registries(std::string_view text) {
  ReferenceRegistries out;
  for (const auto& [name, rows] : reference_tables(text)) {
    std::vector<ReferenceEntry>& entries = out[name];
    for (const ReferenceRow& row : rows)
      for (std::string& n : quoted_names(row.cells.front())) entries.push_back({std::move(n), row.cells.back()});
  }
  return out;
}

std::string plain_text(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  for (char c : markdown)
    if (c != '`') out += c;
  return out;
}

}  // namespace kovi_cli
