// kovi check-rules FILE: the pack check every install and inline pack
// passes, with its first problem or the pack's fingerprint.
#include <iostream>

#include "cli.h"
#include "json/reader.h"
#include "platform/utf8.h"
#include "rules/fingerprint.h"
#include "rules/rule_pack_check.h"

namespace kovi_cli {

int check_rules(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << kUsage;
    return kMisused;
  }
  const std::string& name = args[1];
  std::string text;
  if (!read_whole_file(name, text)) {
    std::cerr << unreadable(name) << '\n';
    return kMisused;
  }
  if (!kovi::valid_utf8(text)) {
    std::cout << name << ": invalid UTF-8\n";
    return kFailed;
  }
  auto doc = kovi::json::read(text);
  if (!doc.ok()) {
    std::cout << name << ": " << doc.error << '\n';
    return kFailed;
  }
  auto checked = kovi::rules::check_rule_pack(doc.value);
  if (!checked.ok()) {
    std::cout << name << ": " << checked.error().envelope_message() << '\n';
    return kFailed;
  }
  std::cout << name << ": ok, fingerprint " << kovi::rules::rule_fingerprint(doc.value) << '\n';
  return kOk;
}

}  // namespace kovi_cli
