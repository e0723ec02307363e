/*
 * Turns one entry of the assembly's cover list into a Cover, then applies that cover's inversion
 * settings to the adapter. build_cover finds the plan's entity, resolves its "cover" definition
 * and maps each DP code it names to the first plan role that uses it. It also layers the override
 * block's cover section onto the rule pack's defaults. apply_cover_inversions reads the roles and
 * settings that build_cover filled in, so it runs on built covers. For a control DP it toggles the
 * inversion of a Boolean DP, or swaps the open and close command values through aliases in the
 * adapter's remaps.
 */
#include "driver/cover/build_cover.h"

#include <string>
#include <utility>

#include "adapter/remaps.h"
#include "data/dp_kind.h"
#include "entity/plan_env.h"
#include "expr/conversions.h"
#include "plan/resolve_use.h"
#include "plan/text_list.h"

namespace kovi::cover {

using json::Value;

namespace {

// The first role of the plan, in its role order, that uses the DP `code`.
// A cover definition names DP codes, not role names, so that one
// definition serves devices that report the same thing under other codes.
std::optional<data::Role> role_with_code(const plan::Plan* p, std::string_view code) {
  // With no plan, as when the entry's plan index is out of range, or with an empty code, no role
  // is found and the cover's role stays unset.
  if (p == nullptr || code.empty()) return std::nullopt;
  for (const plan::PlanRole& r : p->roles)
    if (r.role.code == code) return r.role;
  return std::nullopt;
}

bool setting_on(const Cover& c, std::string_view name) { return expr::truthy(c.settings.get(name)); }

// Callers must pass a cover whose control role is set, because it is dereferenced at once.
// apply_cover_inversions checks c.ins before calling.
void invert_control(const Cover& c, adapter::Adapter& a, const Value& device, const Value& rules) {
  const data::Role& control = *c.ins;
  if (control.kind == data::DpKind::Boolean) {
    adapter::toggle_invert(a, control.code, device);
    return;
  }
  // For a non-Boolean control, the command map built from the cover's words and the rule pack
  // gives the raw values that mean open and close.
  const Value map = data::command_map(control, c.words, rules);
  const Value& open = map.get("open");
  const Value& close = map.get("close");
  bool open_in_range = false, close_in_range = false;
  // Each value must appear in the DP's range, or nothing changes. For example, with range
  // ["open","close","stop"] and a map open:"open", close:"close", both are found and the aliases
  // are added.
  const Value range = data::range_values(control);
  for (const Value& v : range.items()) {
    open_in_range = open_in_range || json::same(v, open);
    close_in_range = close_in_range || json::same(v, close);
  }
  if (!open_in_range || !close_in_range) return;
  // The open value shows as the close value and the reverse; aliases are
  // keyed by the raw value's text.
  Value entry = a.remaps().get(control.code);
  // Any remap the adapter already holds for the code is kept and extended. Only a non-object is
  // replaced by an empty object.
  if (!entry.is_object()) entry = Value::object();
  Value& alias = entry.slot("alias");
  if (!alias.is_object()) alias = Value::object();
  alias.set(expr::to_text(open), close);
  alias.set(expr::to_text(close), open);
  adapter::add_remap(a, control.code, entry, device);
}

}  // namespace

Cover build_cover(const assembly::CoverEntry& entry, std::span<const plan::Plan> plans, const Value& rules,
                  const Value& block, bool device_settings) {
  // An out-of-range plan index is not an error. The cover simply gets no entity, no definition and
  // no roles.
  const plan::Plan* p = entry.plan < plans.size() ? &plans[entry.plan] : nullptr;
  const Value* entity = p ? entity::entity_of(*p, rules) : nullptr;
  const Value& definition = entity ? plan::resolve_use(rules, entity->get("cover")) : json::null_value();

  Cover c;
  c.plan = entry.plan;
  c.prefix = entry.prefix;
  c.group = entry.group;
  c.hazardous = entry.hazardous;
  c.defaults = rules.get("cover_defaults");
  // The "inferred" state source goes into the defaults, not just the settings. So it counts as a
  // known setting that overrides may replace, and it is the default value.
  if (device_settings) {
    if (!c.defaults.is_object()) c.defaults = Value::object();
    c.defaults.set("state_source", Value("inferred"));
  }
  c.settings = c.defaults;
  const Value& section = block.get("cover");
  const Value& overrides = c.group ? section.get(*c.group) : section;
  // Only members whose names already appear in the defaults are copied, and other names are
  // dropped. An ungrouped cover reads the whole section, a grouped one only the section's member
  // named by its group.
  for (const json::Member& m : overrides.members())
    if (c.defaults.find(m.key()) != nullptr) c.settings.set(m.key(), m.value);

  // "position" lists codes in order of preference. For ["percent_state","position"] on a plan that
  // only has a "position" role, cur becomes that role.
  for (std::string_view code : plan::text_views(definition.get("position"))) {
    if ((c.cur = role_with_code(p, code))) break;
  }
  c.setp = role_with_code(p, expr::text_of(definition.get("target")));
  c.ins = role_with_code(p, expr::text_of(definition.get("instruction")));
  c.tilt = role_with_code(p, expr::text_of(definition.get("tilt")));
  c.words = definition.get("words");
  return c;
}

void apply_cover_inversions(std::span<const Cover> covers, adapter::Adapter& a, const Value& device,
                            const Value& rules) {
  for (const Cover& c : covers) {
    if (setting_on(c, "invert_position") && c.cur) adapter::toggle_invert(a, c.cur->code, device);
    // When the set-position DP is the position DP, it is skipped so that one DP is not toggled
    // twice, which would undo the first toggle.
    if (setting_on(c, "invert_set_position") && c.setp && (!c.cur || c.setp->code != c.cur->code))
      adapter::toggle_invert(a, c.setp->code, device);
    if (setting_on(c, "invert_tilt") && c.tilt) adapter::toggle_invert(a, c.tilt->code, device);
    // "invert_control" acts only without a set-position DP. With one, the control DP's values stay
    // as they are.
    if (setting_on(c, "invert_control") && c.ins && !c.setp) invert_control(c, a, device, rules);
  }
}

}  // namespace kovi::cover
