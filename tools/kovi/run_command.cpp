// kovi [run] [FILE...]: requests as JSON Lines, one response per line.
#include <fstream>
#include <iostream>
#include <string_view>

#include "cli.h"
#include "kovi/engine.h"

namespace kovi_cli {

namespace {

// Evaluates every line of `in`; false when any response failed.
bool run_stream(std::istream& in, std::ostream& out) {
  bool all_ok = true;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    char* response = kovi_engine_eval(line.c_str());
    std::string_view text(response);
    if (text.rfind("{\"ok\":true", 0) != 0) all_ok = false;
    out << text << '\n';
    kovi_engine_free(response);
  }
  out.flush();
  return all_ok;
}

}  // namespace

int run(const std::vector<std::string>& files) {
  std::ios::sync_with_stdio(false);
  bool all_ok = true;
  if (files.empty()) return run_stream(std::cin, std::cout) ? kOk : kFailed;
  for (const std::string& name : files) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::cerr << "kovi: cannot read " << name << '\n';
      return kMisused;
    }
    if (!run_stream(in, std::cout)) all_ok = false;
  }
  return all_ok ? kOk : kFailed;
}

}  // namespace kovi_cli
