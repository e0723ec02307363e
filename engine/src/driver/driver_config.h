// The configuration of a driver: what creation fixes and every later step
// only reads. It is written flat at the head of the driver state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "json/record.h"
#include "json/value.h"
#include "plan/plan.h"

namespace kovi::driver {

// A host-side setting shown as a property: the cover it belongs to (its
// position in "covers"), or -1 for the "delta" object, and the setting's
// key there. Written as the array [index, key].
struct SwitchEntry {
  std::int64_t index = -1;
  std::string key;
};

constexpr auto record_fields(json::Tag<SwitchEntry>) {
  return json::record<SwitchEntry>("a tuple of size 2", json::kTupleForm, json::field("index", &SwitchEntry::index),
                                   json::field("key", &SwitchEntry::key));
}

struct NamedSwitch {
  std::string name;
  SwitchEntry entry;
};

struct DriverConfig {
  json::Value device;                  // the description after overrides
  json::Value block;                   // the merged override block
  std::vector<plan::Plan> plans;
  adapter::Adapter adapter;
  std::vector<NamedSwitch> switches;   // property name -> setting, in creation order
  std::vector<json::Value> own_blocks; // the host's blocks for the product and the device
};

constexpr auto record_fields(json::Tag<DriverConfig>) {
  using json::field;
  return json::record<DriverConfig>(
      "struct DriverConfig", json::kObjectForm, field("device", &DriverConfig::device),
      field("block", &DriverConfig::block), field("plans", &DriverConfig::plans),
      field("adapter", &DriverConfig::adapter),
      field<json::MapCodec<&NamedSwitch::name, &NamedSwitch::entry>>("switches", &DriverConfig::switches),
      field("own_blocks", &DriverConfig::own_blocks));
}

}  // namespace kovi::driver
