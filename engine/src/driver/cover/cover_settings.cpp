/*
 * Answers, for the host's switches, which settings a cover offers and what value each shows. It
 * works from the Cover's roles and its merged settings. Both offers_setting and setting_value read
 * "state_source" through state_source, which parses the text against the StateSource names.
 */
#include "driver/cover/cover_settings.h"

namespace kovi::cover {

std::optional<StateSource> state_source(const Cover& cover) noexcept {
  const json::Value& v = cover.settings.get("state_source");
  if (!v.is_string()) return std::nullopt;
  // Any string that is not "control", "inferred" or "none" gives no state source, so setting_value
  // then shows null.
  return enum_names(json::Tag<StateSource>{}).find(v.as_string());
}

bool offers_setting(const Cover& c, std::string_view name) noexcept {
  if (name == "state_source") return c.cur.has_value() || c.ins.has_value();
  if (name == "invert_position") return c.cur.has_value();
  // A set-position DP that is the position DP gets no switch of its own, just as
  // apply_cover_inversions skips it.
  if (name == "invert_set_position") return c.setp.has_value() && (!c.cur || c.cur->code != c.setp->code);
  if (name == "invert_control") return c.ins.has_value() && !c.setp;
  // The switch exists only when the parsed source is exactly Control. An unset or unknown source
  // hides it.
  if (name == "invert_reported_motion") return c.ins.has_value() && state_source(c) == StateSource::Control;
  if (name == "position_from_target") return c.position_choice;
  return true;
}

json::Value setting_value(const Cover& c, std::string_view name) {
  if (name == "state_source") {
    auto s = state_source(c);
    return s ? json::Value(json::enum_name(*s)) : json::Value();
  }
  return c.settings.get(name);
}

}  // namespace kovi::cover
