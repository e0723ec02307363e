// kovi describe: the descriptor a host would get for a device, assembled
// from the entities the rule pack plans for it, before any driver exists.
#include <iostream>

#include "assembly/assemble.h"
#include "cli.h"
#include "terminal.h"
#include "failure_place.h"
#include "data/device_identity.h"
#include "data/quirk_views.h"
#include "plan/plan_device.h"
#include "rules/rule_pack_check.h"

namespace kovi_cli {

int describe(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules", "--device", "--env"});
  if (!flags || !need(*flags, {"--rules", "--device"})) return kMisused;
  kovi::json::Value rules, device, env;
  if (!read_json_file(*flags->get("--rules"), rules) || !read_json_file(*flags->get("--device"), device))
    return kMisused;
  if (const std::string* e = flags->get("--env"))
    if (!read_json_file(*e, env)) return kMisused;

  // The pack passes the check every pack passes before the engine uses it.
  if (auto checked = kovi::rules::check_rule_pack(rules); !checked.ok()) {
    std::cout << error_line(checked.error().envelope_message()) << '\n';
    return kFailed;
  }
  kovi::plan::PlanTrace trace;
  auto plans = kovi::plan::plan_device(rules, device, env, kovi::json::Value(), &trace);
  if (!plans) {
    std::cout << error_line(plans.error().message) << '\n';
    if (const std::string place = planning_failure_place(trace); !place.empty()) std::cout << "  " << place << '\n';
    return kFailed;
  }
  const kovi::json::Value identity = kovi::data::device_identity(
      device, kovi::data::quirk_for(kovi::json::Value(), device, rules), rules);
  std::string where;
  auto assembled = kovi::assembly::assemble(device, plans.value(), identity, false, rules, &where);
  if (!assembled) {
    std::cout << error_line(assembled.error().message) << '\n';
    if (!where.empty()) std::cout << "  while assembling " << where << '\n';
    return kFailed;
  }
  std::cout << pretty(assembled.value().descriptor) << '\n';
  return kOk;
}

}  // namespace kovi_cli
