/*
 * Turns host write requests into raw DP values keyed by DP id. A single template serves requests
 * held as values and as pointers, and request_of hides the difference. For each request, the code
 * picks the first entry with that code. The value is then inverted by the code's remap, de-aliased
 * and encoded by the entry's converter. write_commands sorts commands by whether the adapter has
 * their code, and writes only the ones it has.
 */
#include "adapter/adapter_write.h"

#include <string>
#include <vector>

#include "adapter/remaps.h"
#include "expr/conversions.h"

namespace kovi::adapter {

namespace {

EngineError no_dp_for(std::string_view code) {
  std::string message = "no dp for ";
  message.append(code);
  return unsupported_error(std::move(message));
}

const Value& request_of(const Value& r) { return r; }
const Value& request_of(const Value* r) { return *r; }

template <typename Requests>
Result<Value> write_requests(const Adapter& adapter, const Requests& requests) {
  // With no entries at all, the error names the first request's code.
  if (!requests.empty() && adapter.size() == 0)
    return no_dp_for(expr::text_of(request_of(requests[0]).get("code")));
  Value written = Value::object();
  const Value& remaps = adapter.remaps();
  for (const auto& item : requests) {
    const Value& r = request_of(item);
    std::string_view code = expr::text_of(r.get("code"));
    auto e = adapter.first_with_code(code);
    // One unknown code fails the whole write, and nothing already encoded is returned.
    if (!e) return no_dp_for(code);
    const Value& remap = remaps.get(code);
    Value x = invert_by(remap, r.get("value"));
    // Alias maps raw keys to host values, so the reverse takes the first key whose value matches.
    // For example, with {"1": "low"}, the host value "low" becomes "1".
    for (const json::Member& m : remap.get("alias").members())
      if (json::same(m.value, x)) {
        x = Value(m.key());
        break;
      }
    WriteOutcome y = strategy_write(e->converter, x, e->config);
    if (!y) return std::move(y).error();
    written.set(e->dp_id, std::move(y).value());
  }
  // Reached only with no requests, since each request either writes or returns early.
  if (written.empty()) return unsupported_error("no dp for command");
  return written;
}

}  // namespace

Result<Value> adapter_write(const Adapter& adapter, std::span<const Value> requests) {
  return write_requests(adapter, requests);
}

Result<Value> adapter_write(const Adapter& adapter, std::span<const Value* const> requests) {
  return write_requests(adapter, requests);
}

Result<Value> write_commands(const Adapter& adapter, const Value& commands) {
  // Pointers into `commands`, which outlives the write below, avoid copying each command.
  std::vector<const Value*> handled;
  Value not_handled = Value::array();
  for (const Value& command : commands.items()) {
    if (adapter.has_code(expr::text_of(command.get("code"))))
      handled.push_back(&command);
    else
      not_handled.push_back(command.get("code"));
  }
  Value written = Value::object();
  // Skipped when nothing is handled, because adapter_write would fail on no requests. The result
  // is then [{}, [codes]].
  if (!handled.empty()) {
    auto w = adapter_write(adapter, std::span<const Value* const>(handled));
    if (!w) return std::move(w).error();
    written = std::move(w).value();
  }
  Value out = Value::array(2);
  out.push_back(std::move(written));
  out.push_back(std::move(not_handled));
  return out;
}

WriteOutcome strategy_write(const Converter* converter, const Value& host, const Value& config) {
  // A missing converter and a converter without an encoder fail alike.
  if (converter == nullptr || converter->write == nullptr) return unsupported_error(std::string(kNoInverse));
  return converter->write(host, config);
}

WriteOutcome strategy_write(std::string_view name, const Value& host, const Value& config) {
  return strategy_write(find_converter(name), host, config);
}

}  // namespace kovi::adapter
