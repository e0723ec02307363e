// Where a rule program of the pack was running when the engine failed, for
// the tools to add to the engine's message: the engine names what went
// wrong, the tools name the entity, variant or field it went wrong in.
#pragma once

#include <string>

#include "json/value.h"
#include "plan/plan_trace.h"

namespace kovi_cli {

// The variant whose evaluation failed in a traced planning, as
// "while planning {platform}, descriptor {i}, entities.{platform}.{path}"
// ("" when none did).
std::string planning_failure_place(const kovi::plan::PlanTrace& trace);

// For a failed driver creation: the descriptor and variant that failed to
// plan, or the entity field that failed to assemble ("" when neither).
std::string creation_failure_place(const kovi::json::Value& rules, const kovi::json::Value& device,
                                   const kovi::json::Value& options);

// For a failed report step of the driver `state`: the property whose value
// failed to compute for the report `json` ("" when none does).
std::string report_failure_place(const kovi::json::Value& rules, const kovi::json::Value& state,
                                 const kovi::json::Value& json);

}  // namespace kovi_cli
