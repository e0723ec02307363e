// kovi read-state: the "read" request a host sends for an entity, built
// from files.
#include <iostream>

#include "cli.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kovi_cli {

// Builds a request {"op": "read", rules, plan, optional status, total} from the flag files,
// evaluates it and prints the resulting state as one JSON line; kMisused for bad flags or
// unreadable files, kFailed when evaluation yields nothing.
int read_state(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules", "--plan", "--status", "--total"});
  if (!flags || !need(*flags, {"--rules", "--plan"})) return kMisused;
  // Without --total the total is 0; a given value must parse as a JSON number, so "3.5" passes
  // while "abc" or "\"3\"" is refused.
  kovi::json::Value total(0);
  if (const std::string* t = flags->get("--total")) {
    auto n = kovi::json::read(*t);
    if (!n.ok() || !n.value.is_number()) {
      std::cerr << "kovi read-state: --total needs a number, not " << *t << '\n';
      return kMisused;
    }
    total = std::move(n.value);
  }
  kovi::json::Value request = kovi::json::Value::object();
  request.set("op", kovi::json::Value("read"));
  if (!read_json_file(*flags->get("--rules"), request.slot("rules")) ||
      !read_json_file(*flags->get("--plan"), request.slot("plan")))
    return kMisused;
  // Without --status the request has no status member at all.
  if (const std::string* status = flags->get("--status"))
    if (!read_json_file(*status, request.slot("status"))) return kMisused;
  request.set("total", std::move(total));

  auto state = evaluate(request);
  if (!state) return kFailed;
  std::cout << kovi::json::to_json(*state) << '\n';
  return kOk;
}

}  // namespace kovi_cli
