// kovi check-rules [--strict] [--watch] FILE: the pack check every install
// and inline pack passes, with its first problem or the pack's
// fingerprint; with --strict also every problem a reading of the pack's
// programs and expressions finds, each with its place in the pack; with
// --watch again on every save of the file.
#include <iostream>

#include "cli.h"
#include "rules/fingerprint.h"
#include "rules/rule_pack_check.h"
#include "rules/strict_check.h"
#include "terminal.h"
#include "watch.h"

namespace kovi_cli {

namespace {

int check_pack(const std::string& name, bool strict) {
  // A large pack takes a while: say what is being done, on a terminal.
  Progress progress("checking " + name);
  progress.phase("reading the file");
  // A file that cannot be read, is not UTF-8 or not JSON is no pack to
  // check: said on standard error, exit 2, as every command does.
  kovi::json::ReadResult doc;
  if (!read_json_file(name, doc.value)) return kMisused;
  progress.phase("the pack check");
  auto checked = kovi::rules::check_rule_pack(doc.value);
  bool problems = !checked.ok();
  std::string out;
  if (problems) out += name + ": " + paint(Paint::Bad, checked.error().envelope_message()) + '\n';
  if (strict) {
    progress.phase("reading every program");
    const std::vector<kovi::rules::Finding> findings = kovi::rules::strict_check(doc.value);
    for (const kovi::rules::Finding& f : findings) out += name + ": " + paint(Paint::Place, f.path) + ": " + f.message + '\n';
    problems = problems || !findings.empty();
  }
  if (!problems) {
    progress.phase("the fingerprint");
    out += name + ": " + paint(Paint::Good, "ok") + ", fingerprint " + kovi::rules::rule_fingerprint(doc.value) + '\n';
  }
  progress.print(out);
  return problems ? kFailed : kOk;
}

}  // namespace

int check_rules(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {}, {"--strict", "--watch"}, true);
  if (!flags || !need(*flags, {}, 1)) return kMisused;
  const std::string& name = flags->positional[0];
  const bool strict = flags->switches.count("--strict") > 0;
  if (flags->switches.count("--watch")) return watch(*flags, {name}, [&] { return check_pack(name, strict); });
  return check_pack(name, strict);
}

}  // namespace kovi_cli
