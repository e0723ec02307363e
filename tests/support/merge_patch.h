// A patch merged into a value, as the session tables patch a driver state
// and the step fuzzer mutates one: objects merge member by member, null
// removes a member the target has (and is kept as null anywhere else), any
// other value replaces. Only the engine's JSON value, so that tests and
// fuzz targets can both use it.
#pragma once

#include "json/value.h"

namespace kovi_test {

inline kovi::json::Value merge_patch(const kovi::json::Value& target, const kovi::json::Value& patch) {
  if (!patch.is_object()) return patch;
  kovi::json::Value out = target.is_object() ? target : kovi::json::Value::object();
  for (const kovi::json::Member& m : patch.members()) {
    if (m.value.is_null() && out.find(m.key()) != nullptr)
      out.erase(m.key());
    else
      out.set(m.key(), merge_patch(out.get(m.key()), m.value));
  }
  return out;
}

}  // namespace kovi_test
