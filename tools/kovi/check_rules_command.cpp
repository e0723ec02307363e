// kovi check-rules [--strict] FILE: the pack check every install and
// inline pack passes, with its first problem or the pack's fingerprint;
// with --strict also every problem a reading of the pack's programs and
// expressions finds, each with its place in the pack.
#include <iostream>

#include "cli.h"
#include "rules/fingerprint.h"
#include "rules/rule_pack_check.h"
#include "rules/strict_check.h"

namespace kovi_cli {

int check_rules(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {}, {"--strict"}, true);
  if (!flags || !need(*flags, {}, 1)) return kMisused;
  const std::string& name = flags->positional[0];
  const bool strict = flags->switches.count("--strict") > 0;
  // A file that cannot be read, is not UTF-8 or not JSON is no pack to
  // check: said on standard error, exit 2, as every command does.
  kovi::json::ReadResult doc;
  if (!read_json_file(name, doc.value)) return kMisused;
  auto checked = kovi::rules::check_rule_pack(doc.value);
  bool problems = !checked.ok();
  if (problems) std::cout << name << ": " << checked.error().envelope_message() << '\n';
  if (strict) {
    const std::vector<kovi::rules::Finding> findings = kovi::rules::strict_check(doc.value);
    for (const kovi::rules::Finding& f : findings) std::cout << name << ": " << f.path << ": " << f.message << '\n';
    problems = problems || !findings.empty();
  }
  if (problems) return kFailed;
  std::cout << name << ": ok, fingerprint " << kovi::rules::rule_fingerprint(doc.value) << '\n';
  return kOk;
}

}  // namespace kovi_cli
