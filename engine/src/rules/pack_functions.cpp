// Every function a rule pack can call: the rule language's own library,
// joined here by the groups of the subsystems built on it. The value
// adapter's payload functions ("electricity_b64", "electricity_hex") sit
// above the rule language, so the language cannot name them; this floor
// knows both and registers the group while the engine is loaded.
#include "adapter/payload_functions.h"
#include "expr/functions.h"

namespace kovi::rules {

namespace {

const expr::FunctionGroup kPayloadGroup(adapter::payload_functions());

}  // namespace

}  // namespace kovi::rules
