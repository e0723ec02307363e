// kovi step: one driver step by hand, as a host would take it: the
// outputs, one per line, and the next state where asked.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "cli.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kovi_cli {

namespace {

// INPUT given on the command line as JSON text, or the name of a file
// holding it.
bool read_input(const std::string& arg, kovi::json::Value& out) {
  if (!arg.empty() && (arg[0] == '{' || arg[0] == '[')) {
    auto doc = kovi::json::read(arg);
    if (!doc.ok()) {
      const TextFault f = json_fault(doc, arg, "text");
      std::cerr << "kovi step: --input: " << (f.line > 1 ? "line " + std::to_string(f.line) + " " : "") << "column "
                << f.column << ": " << f.what << '\n';
      return false;
    }
    out = std::move(doc.value);
    return true;
  }
  return read_json_file(arg, out);
}

}  // namespace

int step(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules", "--driver", "--now", "--input", "--out"});
  if (!flags || !need(*flags, {"--rules", "--driver", "--now", "--input"})) return kMisused;
  const std::string& now_text = *flags->get("--now");
  char* end = nullptr;
  const double now = std::strtod(now_text.c_str(), &end);
  if (now_text.empty() || end != now_text.c_str() + now_text.size()) {
    std::cerr << "kovi step: --now needs a number of seconds, not " << now_text << '\n';
    return kMisused;
  }
  kovi::json::Value request = kovi::json::Value::object();
  request.set("op", kovi::json::Value("handle"));
  if (!read_json_file(*flags->get("--rules"), request.slot("rules")) ||
      !read_json_file(*flags->get("--driver"), request.slot("driver")))
    return kMisused;
  request.set("now", kovi::json::Value(now));
  if (!read_input(*flags->get("--input"), request.slot("input"))) return kMisused;

  auto result = evaluate(request);
  if (!result) return kFailed;
  for (const kovi::json::Value& o : result->get("outputs").items()) std::cout << kovi::json::to_json(o) << '\n';
  if (const std::string* out = flags->get("--out")) {
    std::ofstream file(*out, std::ios::binary | std::ios::trunc);
    file << kovi::json::to_json(result->get("driver")) << '\n';
    // A write that fails shows when the file is closed, not before.
    file.close();
    if (!file) {
      std::cerr << "kovi: " << *out << ": cannot write\n";
      return kMisused;
    }
  }
  return kOk;
}

}  // namespace kovi_cli
