#include "api/dispatch.h"

#include "api/operations.h"
#include "base/rule_pack.h"
#include "rules/fingerprint.h"
#include "rules/registry.h"

namespace kovi {

namespace {

// An inline pack, moved out of the request (never copied), checked and
// fingerprinted. It serves this request only and never touches the registry.
Result<RulePackRef> inline_rules(json::Value& rules) {
  json::Value document = std::move(rules);
  rules = json::Value();
  return rules::build_rule_pack(std::move(document));
}

}  // namespace

Result<json::Value> dispatch(json::Value& request) {
  const json::Value& op = request.get("op");
  const Operation* operation = op.is_string() ? find_operation(op.as_string()) : nullptr;
  if (operation == nullptr) return invalid_error("unknown engine operation");
  if (operation->group == Group::Plain) return operation->handler(Request{request, nullptr, &request});

  json::Value* rules = request.find("rules");
  if (rules == nullptr || rules->is_null()) {
    // An installed pack stays alive for the whole operation, even when it
    // is removed from the registry meanwhile (see lookup_rules).
    Result<const RulePack*> found = rules::lookup_rules(request.get("rules_id").as_string());
    if (!found.ok()) return std::move(found).error();
    return operation->handler(Request{request, found.value(), &request});
  }
  Result<RulePackRef> built = inline_rules(*rules);
  if (!built.ok()) return std::move(built).error();
  const RulePackRef held = std::move(built).value();
  return operation->handler(Request{request, held.get(), &request});
}

}  // namespace kovi
