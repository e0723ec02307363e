// The engine's folders are floors: each may include only floors below it
// (and itself). The order is the one docs/architecture.md lists under
// "Floors"; this test reads it there and checks every include of every
// source file against it, naming the file and line of each arrow that runs
// back up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KOVI_SOURCE_DIR;

// Floor name -> rank, from the numbered list under "## Floors".
std::map<std::string, int> floors_from_doc() {
  std::ifstream in(kRoot / "docs" / "architecture.md");
  std::map<std::string, int> floors;
  std::string line;
  bool in_section = false;
  const std::regex item(R"(^\d+\. `([a-z_]+)`)");
  int rank = 0;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      in_section = line == "## Floors";
      continue;
    }
    std::smatch m;
    if (in_section && std::regex_search(line, m, item)) floors.emplace(m[1].str(), rank++);
  }
  return floors;
}

TEST(Layering, FloorsAreListed) {
  auto floors = floors_from_doc();
  ASSERT_GT(floors.size(), 5u) << "no floor list under \"## Floors\" in docs/architecture.md";
  for (const auto& entry : fs::directory_iterator(kRoot / "engine" / "src")) {
    if (!entry.is_directory()) continue;
    EXPECT_TRUE(floors.count(entry.path().filename().string()))
        << "engine/src/" << entry.path().filename().string() << " is not a floor in docs/architecture.md";
  }
}

TEST(Layering, NoIncludeRunsUp) {
  auto floors = floors_from_doc();
  ASSERT_FALSE(floors.empty());
  const fs::path src = kRoot / "engine" / "src";
  const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
  std::vector<std::string> arrows;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
    ++files;
    const fs::path rel = fs::relative(p, src);
    const std::string floor = rel.begin()->string();
    auto own = floors.find(floor);
    if (own == floors.end()) continue;  // reported by FloorsAreListed
    std::ifstream in(p);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      auto target = floors.find(m[1].str());
      if (target != floors.end() && target->second > own->second)
        arrows.push_back("engine/src/" + rel.generic_string() + ":" + std::to_string(n) + ": " + floor +
                         " includes " + m[1].str() + ", a floor above it");
    }
  }
  EXPECT_GT(files, 50);
  for (const std::string& a : arrows) ADD_FAILURE() << a;
}

}  // namespace
