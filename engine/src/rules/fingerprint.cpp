/*
 * Checks a rule pack document, then hashes its compact JSON text and moves the document and its
 * fingerprint into a shared, immutable pack.
 */
#include "rules/fingerprint.h"

#include <memory>
#include <utility>

#include "json/writer.h"
#include "platform/sha256.h"
#include "rules/rule_pack_check.h"

namespace kovi::rules {

std::string rule_fingerprint(const json::Value& document) { return sha256_hex(json::to_json(document)); }

Result<RulePackRef> build_rule_pack(json::Value document) {
  if (Status checked = check_rule_pack(document); !checked.ok()) return std::move(checked).error();
  // Hashed before the document is moved into the pack on the next line, which leaves the local
  // empty.
  std::string fingerprint = rule_fingerprint(document);
  return RulePackRef(std::make_shared<const RulePack>(RulePack{std::move(document), std::move(fingerprint)}));
}

}  // namespace kovi::rules
