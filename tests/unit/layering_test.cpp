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

// Name -> rank, from the numbered list ("1. `name` ...") under the heading
// `section` of docs/architecture.md.
std::map<std::string, int> listed_in_doc(const std::string& section) {
  std::ifstream in(kRoot / "docs" / "architecture.md");
  std::map<std::string, int> names;
  std::string line;
  bool in_section = false;
  const std::regex item(R"(^\d+\. `([a-z_]+)`)");
  int rank = 0;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      in_section = line == section;
      continue;
    }
    std::smatch m;
    if (in_section && std::regex_search(line, m, item)) names.emplace(m[1].str(), rank++);
  }
  return names;
}

// Floor name -> rank, from the numbered list under "## Floors".
std::map<std::string, int> floors_from_doc() { return listed_in_doc("## Floors"); }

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

// The bridge's rooms, in the order of the numbered list under "## The
// bridge's rooms" in docs/architecture.md: a room includes only rooms
// above it (and itself), and of the engine only its public header and the
// JSON floor, as any host may.
std::map<std::string, int> bridge_rooms_from_doc() { return listed_in_doc("## The bridge's rooms"); }

TEST(Layering, TheBridgeReachesTheEngineOnlyAsAHost) {
  const auto rooms = bridge_rooms_from_doc();
  const auto floors = floors_from_doc();
  ASSERT_GT(rooms.size(), 5u) << "no room list under \"## The bridge's rooms\" in docs/architecture.md";
  const fs::path bridge = kRoot / "bridge";
  const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const std::regex angled(R"(^\s*#\s*include\s*<(kovi/[^>]*)>)");
  std::vector<std::string> problems;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(bridge)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
    ++files;
    const std::string name = p.filename().string();
    const std::string room = p.stem().string();
    auto own = rooms.find(room);
    if (own == rooms.end()) {
      problems.push_back("bridge/" + name + " is not a room in docs/architecture.md");
      continue;
    }
    std::ifstream in(p);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const std::string where = "bridge/" + name + ":" + std::to_string(n) + ": ";
      std::smatch m;
      if (std::regex_search(line, m, angled) && m[1].str() != "kovi/engine.h")
        problems.push_back(where + "includes <" + m[1].str() + ">; of the engine, only <kovi/engine.h>");
      if (!std::regex_search(line, m, quoted)) continue;
      const std::string target = m[1].str();
      const std::size_t slash = target.find('/');
      if (slash != std::string::npos) {
        const std::string floor = target.substr(0, slash);
        if (floor != "json")
          problems.push_back(where + "includes \"" + target + "\"" +
                             (floors.count(floor) ? ", a floor of the engine; only json/ is shared" : ""));
        continue;
      }
      const std::string other = target.substr(0, target.rfind('.'));
      auto it = rooms.find(other);
      if (it == rooms.end())
        problems.push_back(where + "includes \"" + target + "\", which is not a room");
      else if (it->second > own->second)
        problems.push_back(where + room + " includes " + other + ", a room listed after it");
    }
  }
  EXPECT_GT(files, 10);
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

}  // namespace
