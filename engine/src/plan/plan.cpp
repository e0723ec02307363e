/*
 * Finds a plan's role by name with a linear scan, and reads or writes a Plan through its record
 * description.
 */
#include "plan/plan.h"

#include "base/read_record.h"

namespace kovi::plan {

const data::Role* Plan::role(std::string_view name) const noexcept {
  for (const PlanRole& r : roles)
    if (r.name == name) return &r.role;
  return nullptr;
}

Result<Plan> read_plan(const json::Value& v) { return read_record<Plan>(v); }

json::Value plan_value(const Plan& plan) { return json::to_value(plan); }

}  // namespace kovi::plan
