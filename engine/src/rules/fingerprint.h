// A rule pack's content fingerprint, and the pack in use: checked, then
// fingerprinted.
#pragma once

#include <string>

#include "base/result.h"
#include "base/rule_pack.h"
#include "json/value.h"

namespace kovi::rules {

// SHA-256 of the document's compact JSON text, as 64 lowercase hexadecimal
// digits. Equal exactly when the texts are equal, so member order and
// number forms count.
std::string rule_fingerprint(const json::Value& document);

// Runs the rule pack check and fingerprints the document; the document is
// moved into the pack. Used for inline packs and by install.
Result<RulePackRef> build_rule_pack(json::Value document);

}  // namespace kovi::rules
