// The settings block: what the host stores as the device's own override
// content for its covers and its delta counting.
#include <string_view>

#include "driver/step.h"

namespace kovi::driver {

using json::Value;

namespace {

// A block's section for a cover: its "cover", or that member's member
// named after the cover's group.
const Value& cover_section(const Value& block, const cover::Cover& c) {
  const Value& section = block.get("cover");
  return c.group ? section.get(*c.group) : section;
}

// The members of `current` that differ from `base` or that `explicit_`
// names, in order.
Value changes(const Value& current, const Value& base, const Value& explicit_) {
  Value out = Value::object();
  for (const json::Member& m : current.members()) {
    const Value* b = base.find(m.key());
    if (b == nullptr || !json::same(*b, m.value) || explicit_.find(m.key()) != nullptr) out.append(m.key(), m.value);
  }
  return out;
}

}  // namespace

Value settings_block(const Driver& d) {
  const Value& product = d.configuration().own_blocks[0];
  const Value& device = d.configuration().own_blocks[1];
  Value block = Value::object();
  for (const cover::Cover& c : d.cover_list()) {
    Value base = c.defaults;
    json::deep_merge(base, cover_section(product, c));
    Value changed = changes(c.settings, base, cover_section(device, c));
    if (changed.empty()) continue;
    Value& section = block.slot("cover");
    if (!section.is_object()) section = Value::object();
    if (c.group)
      section.set(*c.group, std::move(changed));
    else
      json::deep_merge(section, std::move(changed));
  }
  if (d.delta.is_object()) {
    Value base = Value::object(1);
    base.append("accept_passive", Value(false));
    json::deep_merge(base, product.get("delta"));
    Value changed = changes(d.delta, base, device.get("delta"));
    if (!changed.empty()) block.set("delta", std::move(changed));
  }
  return block;
}

}  // namespace kovi::driver
