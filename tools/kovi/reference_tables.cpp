/*
 * Finds, in a Markdown text, each line starting with "<!-- registry: NAME -->" and takes the lines
 * after it that start with "|" as that table. The first two such rows (header and separator) are
 * skipped; each later row is split into trimmed cells and kept with its line number, counted from
 * 1. Rows of tables marked with the same name go into one list, in text order. quoted_names then
 * pulls the backtick-quoted texts out of a single cell.
 */
#include "reference_tables.h"

namespace kovi_cli {

namespace {

constexpr std::string_view kMarker = "<!-- registry: ";

// Only spaces and tabs go from the front; at the back a '\r' goes too, so a CRLF line loses its
// carriage return.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string> cells(std::string_view row) {
  std::vector<std::string> out;
  row = trim(row);
  // The outer pipes are dropped first, so "| a | b |" gives two cells rather than empty ones at
  // either end.
  if (!row.empty() && row.front() == '|') row.remove_prefix(1);
  if (!row.empty() && row.back() == '|') row.remove_suffix(1);
  std::string cell;
  bool code = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (c == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (c == '`') {
      code = !code;
      cell += c;
    } else if (c == '|' && !code) {
      out.emplace_back(trim(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  // The last cell is always pushed, so a row of just "|" yields one empty cell.
  out.emplace_back(trim(cell));
  return out;
}

}  // namespace

std::vector<std::string> quoted_names(std::string_view cell) {
  std::vector<std::string> out;
  // An unmatched last backtick ends the search: "`a` and `b" yields only "a".
  for (std::size_t open = cell.find('`'); open != std::string_view::npos; open = cell.find('`', open)) {
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(cell.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return out;
}

std::map<std::string, std::vector<ReferenceRow>, std::less<>> reference_tables(std::string_view text) {
  std::vector<std::string_view> lines;
  // The `<=` keeps a final empty line when the text ends with '\n', and gives one empty line for
  // an empty text.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::map<std::string, std::vector<ReferenceRow>, std::less<>> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (!l.starts_with(kMarker)) continue;
    const std::size_t close = l.find(" -->");
    if (close == std::string_view::npos) continue;
    std::vector<ReferenceRow>& rows = out[std::string(trim(l.substr(kMarker.size(), close - kMarker.size())))];
    // The header and the separator row, then a row per entry, up to the
    // first line that is no row.
    std::size_t j = i + 1;
    // n counts the table's rows from 0, so rows 0 and 1 are left out; j + 1 turns the 0-based
    // index into the row's line number.
    for (int n = 0; j < lines.size() && trim(lines[j]).starts_with("|"); ++j, ++n)
      if (n >= 2) rows.push_back(ReferenceRow{cells(lines[j]), static_cast<int>(j + 1)});
    i = j;
  }
  return out;
}

}  // namespace kovi_cli
