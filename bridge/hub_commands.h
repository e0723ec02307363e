// A hub's command, in the hub's words, as the driver's "command" inputs.
//
// What the hub sends on <base>/<id>/hub/<key>/set, by the entity's
// component (discovery.h) and the role of the key property in it:
//   switch         ON / OFF                     -> true / false
//   number         a number as text             -> the number
//   select, text   the option / the text        -> the string, as it is
//   button         PRESS (anything)             -> the trigger
//   cover          OPEN / CLOSE / STOP          -> the control's open, close,
//                                                  stop; without a control the
//                                                  set position's max / min
//   cover position a number as text             -> the set position
//   light          {"state", "brightness", "color_temp", "color"}
//                                               -> power, colour temperature
//                                                  (mireds to kelvin), colour
//                                                  (#rrggbb), brightness, in
//                                                  that order
// A payload the entity cannot take is refused with the reason; a value the
// driver refuses is its "reject", as for any command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery.h"
#include "json/value.h"

namespace kovi::bridge {

struct HubCommand {
  std::vector<json::Value> inputs;  // {"type": "command", "prop", "value"} each, in order
  std::string error;                // why the payload is refused; empty when it is not
};

HubCommand hub_command(const HubView& view, std::string_view key, std::string_view payload);

}  // namespace kovi::bridge
