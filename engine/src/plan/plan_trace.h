// What planning did, for a rule pack author: per platform and descriptor,
// every variant tried and why it gave no plan, and the one that gave it.
// Kept only when asked for; planning without a trace records nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace kovi::plan {

enum class VariantOutcome : std::uint8_t {
  WhenFalse,  // its "when" was false
  Stopped,    // a statement of its steps (or of "finish") stopped it; `why` says which
  NoList,     // a group whose "each" gave no list
  Planned,    // it gave the plan
  Failed,     // an evaluation failed; `why` is the message, and planning ends
};

struct VariantTry {
  std::string path;     // within the entity: "variants[1].variants[0]"
  std::string element;  // in a group with "each": "{as} = {element}"
  VariantOutcome outcome = VariantOutcome::WhenFalse;
  std::string why;
};

struct DescriptorTrace {
  std::string platform;
  std::uint64_t index = 0;  // among the descriptors of the device's category
  json::Value desc;
  std::vector<VariantTry> tries;
};

using PlanTrace = std::vector<DescriptorTrace>;

}  // namespace kovi::plan
