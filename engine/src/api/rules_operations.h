// The rule pack operations: layering packs ("merge_rules"), installing a
// pack in the process registry ("install_rules") and removing one
// ("remove_rules").
#pragma once

#include "api/request.h"
#include "base/result.h"
#include "json/value.h"

namespace kovi {

// "base" (optional object), "layers", "tolerant" -> {"rules", "sources",
// "warnings"}.
Result<json::Value> op_merge_rules(const Request& req);
// "rules", "rules_id" (non-empty string) -> true.
Result<json::Value> op_install_rules(const Request& req);
// "rules_id" (non-empty string) -> whether an entry was removed.
Result<json::Value> op_remove_rules(const Request& req);

}  // namespace kovi
