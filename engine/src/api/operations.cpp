/*
 * Holds the fixed table of operations and looks operations up by name. Each entry pairs a name
 * with its group and handler. The table is a constant array: operations() hands it out whole as a
 * span, and find_operation scans it in order, so the first entry with a name wins.
 */
#include "api/operations.h"

#include "api/adapter_operations.h"
#include "api/driver_operations.h"
#include "api/entity_operations.h"
#include "api/plan_operations.h"
#include "api/quirk_operations.h"
#include "api/rules_operations.h"

namespace kovi {

namespace {

// Order is part of the contract of operations(): the ten Plain entries come first, then the twelve
// Ruled ones. A new name must be unique and go into its group's block.
constexpr Operation kOperations[] = {
    {"merge_rules", Group::Plain, op_merge_rules},
    {"install_rules", Group::Plain, op_install_rules},
    {"remove_rules", Group::Plain, op_remove_rules},
    {"carry", Group::Plain, op_carry},
    {"settings", Group::Plain, op_settings},
    {"merge", Group::Plain, op_merge},
    {"status_quirk", Group::Plain, op_status_quirk},
    {"check", Group::Plain, op_check},
    {"adapter_write", Group::Plain, op_adapter_write},
    {"strategy_write", Group::Plain, op_strategy_write},
    {"create", Group::Ruled, op_create},
    {"handle", Group::Ruled, op_handle},
    {"on_update", Group::Ruled, op_on_update},
    {"unused", Group::Ruled, op_unused},
    {"quirk_schema", Group::Ruled, op_quirk_schema},
    {"device_info", Group::Ruled, op_device_info},
    {"classify", Group::Ruled, op_classify},
    {"read", Group::Ruled, op_read},
    {"write", Group::Ruled, op_write},
    {"adapter_create", Group::Ruled, op_adapter_create},
    {"adapter_read", Group::Ruled, op_adapter_read},
    {"strategy_read", Group::Ruled, op_strategy_read},
};

}  // namespace

std::span<const Operation> operations() { return kOperations; }

// Matching is exact byte comparison, so a difference in case or surrounding whitespace gives
// nullptr. The cost grows linearly with the 22 entries.
const Operation* find_operation(std::string_view name) {
  for (const Operation& op : kOperations)
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace kovi
