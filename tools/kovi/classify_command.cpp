// kovi classify: the entities a rule pack plans for a device, as a rule
// pack author reads them, or as JSON.
#include <iostream>

#include "cli.h"
#include "terminal.h"
#include "failure_place.h"
#include "plan/plan_device.h"
#include "plan/plan_trace.h"
#include "platform/nearest_name.h"
#include "rules/rule_pack_check.h"
#include "json/writer.h"

namespace kovi_cli {

namespace {

// One plan as a block of lines:
//   light lamp
//     roles       level -> bright_value (Integer), on -> switch_led (Boolean)
//     depends on  bright_value, switch_led
//     slot kind   delta
void print_plan(const kovi::json::Value& plan) {
  std::cout << plan.get("platform").as_string() << ' ' << plan.get("key").as_string() << '\n';
  std::string roles;
  for (const kovi::json::Member& r : plan.get("roles").members()) {
    if (!roles.empty()) roles += ", ";
    roles += std::string(r.key()) + " -> " + std::string(r.value.get("code").as_string()) + " (" +
             std::string(r.value.get("kind").as_string()) + ")";
  }
  std::string depends;
  for (const kovi::json::Value& code : plan.get("depends_on").items()) {
    if (!depends.empty()) depends += ", ";
    depends += code.as_string();
  }
  const kovi::json::Value& slot = plan.get("slot_kind");
  std::cout << "  roles       " << (roles.empty() ? "none" : roles) << '\n'
            << "  depends on  " << (depends.empty() ? "none" : depends) << '\n'
            << "  slot kind   " << (slot.is_string() ? slot.as_string() : "none") << '\n';
}

std::string outcome_text(const kovi::plan::VariantTry& t) {
  switch (t.outcome) {
    case kovi::plan::VariantOutcome::WhenFalse: return "its \"when\" was false";
    case kovi::plan::VariantOutcome::Stopped: return t.why;
    case kovi::plan::VariantOutcome::NoList: return "its \"each\" gave no list";
    case kovi::plan::VariantOutcome::Planned: return "planned";
    case kovi::plan::VariantOutcome::Failed: return "failed: " + t.why;
  }
  return "";
}

// For each platform and descriptor of the device's category, every variant
// tried and what became of it.
int explain(const kovi::json::Value& rules, const kovi::json::Value& device, const kovi::json::Value& env) {
  if (auto checked = kovi::rules::check_rule_pack(rules); !checked.ok()) {
    std::cout << error_line(checked.error().envelope_message()) << '\n';
    return kFailed;
  }
  kovi::plan::PlanTrace trace;
  auto plans = kovi::plan::plan_device(rules, device, env, kovi::json::Value(), &trace);
  // A platform that lists the category but has no entity plans nothing and
  // leaves no trace: say so, with the entity it may have meant.
  const kovi::json::Value& category = device.get("category");
  const kovi::json::Value& entities = rules.get("entities");
  std::vector<std::string_view> entity_names;
  for (const kovi::json::Member& e : entities.members()) entity_names.push_back(e.key());
  bool listed = false;
  for (const kovi::json::Member& p : rules.get("platforms").members()) {
    if (!category.is_string() || p.value.get("categories").find(category.as_string()) == nullptr) continue;
    listed = true;
    if (entities.find(p.key()) == nullptr)
      std::cout << p.key() << " lists category " << kovi::json::to_json(category) << ", but the pack has no entity "
                << p.key() << kovi::did_you_mean(p.key(), entity_names) << '\n';
  }
  if (!listed) std::cout << "no platform lists category " << kovi::json::to_json(category) << '\n';
  for (const kovi::plan::DescriptorTrace& d : trace) {
    std::cout << d.platform << ", descriptor " << d.index << " " << kovi::json::to_json(d.desc) << '\n';
    bool planned = false;
    for (const kovi::plan::VariantTry& t : d.tries) {
      std::cout << "  " << t.path << (t.element.empty() ? "" : " (" + t.element + ")") << ": " << outcome_text(t) << '\n';
      planned = planned || t.outcome == kovi::plan::VariantOutcome::Planned;
    }
    if (d.tries.empty()) std::cout << "  the entity has no variants\n";
    if (!planned && plans) std::cout << "  no plan\n";
  }
  if (!plans) {
    // A variant whose evaluation failed is shown above with the message;
    // it ended the planning.
    bool shown = false;
    for (const kovi::plan::DescriptorTrace& d : trace)
      for (const kovi::plan::VariantTry& t : d.tries)
        shown = shown || (t.outcome == kovi::plan::VariantOutcome::Failed && t.why == plans.error().message);
    if (shown)
      std::cout << "planning stopped at that failure\n";
    else
      std::cout << error_line(plans.error().message) << '\n';
    return kFailed;
  }
  return kOk;
}

}  // namespace

int classify(const std::vector<std::string>& args) {
  auto flags = read_flags(args, {"--rules", "--device", "--env"}, {"--json", "--explain"});
  if (!flags || !need(*flags, {"--rules", "--device"})) return kMisused;
  kovi::json::Value request = kovi::json::Value::object();
  request.set("op", kovi::json::Value("classify"));
  if (!read_json_file(*flags->get("--rules"), request.slot("rules")) ||
      !read_json_file(*flags->get("--device"), request.slot("device")))
    return kMisused;
  if (const std::string* env = flags->get("--env"))
    if (!read_json_file(*env, request.slot("env"))) return kMisused;
  if (flags->switches.count("--explain"))
    return explain(request.get("rules"), request.get("device"), request.get("env"));

  auto plans = evaluate(request);
  if (!plans) {
    // The planning as classify runs it (no quirk), traced to name the place.
    kovi::plan::PlanTrace trace;
    (void)kovi::plan::plan_device(request.get("rules"), request.get("device"), request.get("env"), kovi::json::Value(),
                                  &trace);
    if (const std::string place = planning_failure_place(trace); !place.empty()) std::cout << "  " << place << '\n';
    return kFailed;
  }
  if (flags->switches.count("--json")) {
    std::cout << kovi::json::to_json(*plans) << '\n';
    return kOk;
  }
  if (plans->empty()) std::cout << "no entities\n";
  bool first = true;
  for (const kovi::json::Value& plan : plans->items()) {
    if (!first) std::cout << '\n';
    first = false;
    print_plan(plan);
  }
  return kOk;
}

}  // namespace kovi_cli
