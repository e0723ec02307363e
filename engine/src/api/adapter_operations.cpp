/*
 * Binds the adapter request operations to the adapter module: each reads its members from the
 * request and hands them on, adding the rule document for create, read and strategy read. Read and
 * write first view the request's "adapter" record and return its error unchanged when the record
 * does not check.
 */
#include "api/adapter_operations.h"

#include "adapter/adapter.h"
#include "adapter/adapter_create.h"
#include "adapter/adapter_read.h"
#include "adapter/adapter_write.h"

namespace kovi {

using json::Value;

namespace {

// The request's "adapter", checked and indexed but not copied: the
// request outlives the operation.
Result<adapter::Adapter> adapter_member(const Request& req) {
  return req.record("adapter", [](const Value& v) { return adapter::Adapter::view(v); });
}

}  // namespace

Result<Value> op_adapter_create(const Request& req) {
  return adapter::adapter_create(req.member("device"), req.member("dpmap"), req.rules->document).into_value();
}

Result<Value> op_adapter_read(const Request& req) {
  auto a = adapter_member(req);
  if (!a) return std::move(a).error();
  return adapter::adapter_read(*a, req.member("dps"), req.rules->document);
}

Result<Value> op_strategy_read(const Request& req) {
  auto r = adapter::strategy_read(req.text("name"), req.member("value"), req.member("config"), req.rules->document);
  // A strategy_read failure comes back as text, so it is wrapped here as an Invalid error.
  if (!r) return invalid_error(std::move(r).error());
  return std::move(r).value();
}

Result<Value> op_adapter_write(const Request& req) {
  auto a = adapter_member(req);
  if (!a) return std::move(a).error();
  return adapter::write_commands(*a, req.member("commands"));
}

Result<Value> op_strategy_write(const Request& req) {
  return adapter::strategy_write(req.text("name"), req.member("value"), req.member("config"));
}

}  // namespace kovi
