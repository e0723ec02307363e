#include "api/rules_operations.h"

#include <optional>
#include <string_view>

#include "rules/registry.h"
#include "rules/rule_layering.h"

namespace kovi {

namespace {

// "rules_id" as install_rules and remove_rules require it.
std::optional<std::string_view> rules_id(const Request& req) {
  const json::Value& id = req.member("rules_id");
  if (!id.is_string() || id.as_string().empty()) return std::nullopt;
  return id.as_string();
}

constexpr const char* kNeedsId = "rules_id must be a nonempty string";

}  // namespace

Result<json::Value> op_merge_rules(const Request& req) {
  const json::Value& tolerant = req.member("tolerant");
  // "base" is the one member whose absence differs from null: absent starts
  // from an empty pack, null is not an object.
  return rules::merge_rule_layers(req.doc.find("base"), req.member("layers"), tolerant.is_bool() && tolerant.as_bool());
}

Result<json::Value> op_install_rules(const Request& req) {
  auto id = rules_id(req);
  if (!id) return request_error(kNeedsId);
  if (Status installed = rules::RuleRegistry::process().install(*id, req.take("rules")); !installed.ok())
    return std::move(installed).error();
  return json::Value(true);
}

Result<json::Value> op_remove_rules(const Request& req) {
  auto id = rules_id(req);
  if (!id) return request_error(kNeedsId);
  Result<bool> removed = rules::RuleRegistry::process().remove(*id);
  if (!removed.ok()) return std::move(removed).error();
  return json::Value(*removed);
}

}  // namespace kovi
