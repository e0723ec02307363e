#include "driver/cover/new_motion.h"

#include <cmath>
#include <utility>

#include "data/role.h"
#include "driver/cover/cover_settings.h"
#include "expr/conversions.h"

namespace kovi::cover {

namespace {

bool separate_target(const Cover& c) noexcept { return c.setp && (!c.cur || c.setp->code != c.cur->code); }

}  // namespace

bool tracks_motion(const Cover& c) noexcept {
  const std::optional<StateSource> source = state_source(c);
  if (!source) return c.cur.has_value();
  switch (*source) {
    case StateSource::Control: return c.ins.has_value();
    case StateSource::Inferred: return c.cur && (separate_target(c) || c.ins);
    case StateSource::None: return false;
  }
  return false;
}

Motion new_motion(const Cover& c, std::string prop, const json::Value& rules) {
  Motion m;
  m.prop = std::move(prop);
  m.group = c.group;
  if (c.ins) m.command = c.ins->code;
  if (separate_target(c)) m.target_code = c.setp->code;
  if (c.cur) m.position = c.cur->code;
  if (c.ins) m.words = data::command_map(*c.ins, c.words, rules);
  // A delay that is not a finite number (text that reads as none) would
  // make a state that cannot be read back: no delay instead.
  m.settle = expr::to_number(c.settings.get("settle"));
  if (!std::isfinite(m.settle)) m.settle = 0.0;
  m.mode = state_source(c).value_or(StateSource::None);
  m.invert_report = expr::truthy(c.settings.get("invert_reported_motion"));
  return m;
}

}  // namespace kovi::cover
