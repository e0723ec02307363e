// kovi [run] [FILE...]: requests as JSON Lines, one response per line.
#include <fstream>
#include <sstream>
#include <iostream>
#include <string_view>

#include "cli.h"
#include "json/reader.h"
#include "kovi/engine.h"

namespace kovi_cli {

namespace {

// Evaluates every line of `in` (named `name` in messages); 1 when any
// response failed, 2 for a line the host interface cannot take (it holds a
// NUL byte, which would end the request early), 0 otherwise.
int run_stream(std::istream& in, std::ostream& out, const std::string& name) {
  int status = kOk;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (line.find('\0') != std::string::npos) {
      out.flush();
      std::cerr << "kovi: " << name << ":" << number << ": holds a NUL byte\n";
      return kMisused;
    }
    char* response = kovi_engine_eval(line.c_str());
    std::string_view text(response);
    out << text << '\n';
    if (text.rfind("{\"ok\":true", 0) != 0) {
      // The answer stays on standard output, one per line; the place of the
      // failure goes to standard error.
      status = kFailed;
      auto envelope = kovi::json::read(text);
      out.flush();
      std::cerr << "kovi: " << name << ":" << number << ": " << envelope.value.get("error").as_string() << '\n';
    }
    kovi_engine_free(response);
  }
  out.flush();
  return status;
}

}  // namespace

int run(const std::vector<std::string>& files) {
  std::ios::sync_with_stdio(false);
  if (files.empty()) return run_stream(std::cin, std::cout, "standard input");
  int status = kOk;
  for (const std::string& name : files) {
    std::string text;
    if (!read_whole_file(name, text)) {
      std::cerr << unreadable(name) << '\n';
      return kMisused;
    }
    std::istringstream in(text);
    const int s = run_stream(in, std::cout, name);
    if (s == kMisused) return s;
    if (s != kOk) status = s;
  }
  return status;
}

}  // namespace kovi_cli
