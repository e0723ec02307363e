// Fuzzes the records a host stores and sends back, and driver creation.
// The input is JSON text; it is read whole as a driver state, a step's
// input and the creation options, and its members "state", "input" and
// "options" are read as the one their name says (so a mutated state can
// sit beside a mutated input). The options, when they read, are also held
// to the checks of creation against the member "rules" as a rule pack
// document.
//
// Whatever the value, reading gives a record error or "invalid driver
// state", never a fault, and:
//   - what reads writes back, and the written text reads again and writes
//     the same text;
//   - reading by copy and reading by taking the members over agree;
//   - a state read back after writing is still consistent.
//
// With a member "device", a driver is created for it under the options
// (defaults when they do not read) with the member "block" as the host's
// override block for the device's id, against the creation tables' rule
// pack. Creation gives an engine error or a state, and every state must
// read back through the driver records, pass their check and write the
// same text again. The elements of the member "steps" are then fed to the
// created driver one after another ("now" from the member "now"): each
// step gives an error or a next state that reads back, passes the check and
// writes the same text, and running it twice gives the same answer.
//
// The text is also read with members carried through unread (those of a
// driver under "driver" or "state"): the outcome must be the plain read's.
// And the whole value is read strictly as a rule pack, as `kovi check-rules
// --strict` reads one: findings or none, never a fault.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "base/read_record.h"
#include "driver/create_driver.h"
#include "driver/driver.h"
#include "driver/driver_options.h"
#include "driver/handle.h"
#include "driver/input.h"
#include "driver/output.h"
#include "fuzz_input.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/utf8.h"
#include "rules/fingerprint.h"
#include "rules/strict_check.h"

namespace {

using kovi::json::Value;
namespace driver = kovi::driver;

[[noreturn]] void fail() { std::abort(); }

// Writes `record`, reads the text back with `read` and writes again: the
// two texts must be equal.
template <typename T, typename Read>
std::string round_trip(T&& record, Read read) {
  const std::string text = kovi::json::to_json(kovi::json::to_value(std::forward<T>(record)));
  auto doc = kovi::json::read(text);
  if (!doc.ok()) fail();
  auto again = read(doc.value);
  if (!again.ok()) fail();
  if (kovi::json::to_json(kovi::json::to_value(std::move(again).value())) != text) fail();
  return text;
}

void state(const Value& v) {
  auto copied = driver::read_driver(v);
  Value owned = v;
  auto moved = driver::read_driver(std::move(owned));
  if (copied.ok() != moved.ok()) fail();
  if (!copied.ok()) {
    if (copied.error().message != moved.error().message) fail();
    return;
  }
  auto read = [](const Value& d) { return driver::read_driver(d); };
  const std::string text = round_trip(std::move(copied).value(), read);
  if (round_trip(std::move(moved).value(), read) != text) fail();
}

template <typename T>
void record(const Value& v) {
  auto r = kovi::read_record<T>(v);
  if (!r.ok()) return;
  round_trip(std::move(r).value(), [](const Value& d) { return kovi::read_record<T>(d); });
}

// The rule pack of the creation tables, read once.
const Value& creation_pack() {
  static const Value pack = [] {
    std::ifstream in(KOVI_FUZZ_PACK, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = kovi::json::read(text);
    if (!doc.ok()) fail();
    return std::move(doc.value);
  }();
  return pack;
}

const std::string& creation_fingerprint() {
  static const std::string fingerprint = kovi::rules::rule_fingerprint(creation_pack());
  return fingerprint;
}

// Feeds the inputs of "steps" to the created state.
void steps(Value state, const Value& input) {
  const kovi::RulePack pack{creation_pack(), creation_fingerprint()};
  const Value& now = input.find("now") ? input.get("now") : kovi::json::null_value();
  const Value now_value = now.is_null() ? Value(1.0) : now;
  for (const Value& step : input.get("steps").items()) {
    auto first = kovi::driver::handle(state, now_value, step, pack);
    auto again = kovi::driver::handle(state, now_value, step, pack);
    if (first.ok() != again.ok()) fail();
    if (!first.ok()) {
      if (first.error().message != again.error().message) fail();
      continue;
    }
    const std::string text = kovi::json::to_json(first.value());
    if (kovi::json::to_json(again.value()) != text) fail();
    Value next = std::move(*first.value().find("driver"));
    auto back = driver::read_driver(next);
    if (!back.ok()) fail();
    if (kovi::json::to_json(kovi::json::to_value(std::move(back).value())) != kovi::json::to_json(next)) fail();
    state = std::move(next);
  }
}

void create(const Value& input) {
  auto read = kovi::read_record<driver::DriverOptions>(input.get("options"));
  driver::DriverOptions options = read.ok() ? std::move(read).value() : driver::DriverOptions{};
  const Value& device = input.get("device");
  if (const Value* block = input.find("block")) {
    if (!options.overrides.is_object()) options.overrides = Value::object();
    options.overrides.set(device.get("id").as_string(), *block);
  }
  auto created = driver::create_driver(device, options, creation_pack());
  if (!created.ok()) return;
  created.value().rules_fingerprint = creation_fingerprint();
  const std::string text =
      round_trip(std::move(created).value(), [](const Value& d) { return driver::read_driver(d); });
  if (input.get("steps").is_array()) steps(kovi::json::read(text).value, input);
}

// Reading with members carried through unread gives the plain outcome.
void carried(std::string_view text) {
  constexpr std::string_view kInner[] = {"device", "block"};
  const auto plain = kovi::json::read(text);
  for (std::string_view outer : {"driver", "state"}) {
    const auto raw = kovi::json::read(text, kovi::json::RawMembers{outer, kInner});
    if (raw.error != plain.error) fail();
    if (plain.ok() && kovi::json::to_json(raw.value) != kovi::json::to_json(plain.value)) fail();
  }
}

void options(const Value& v, const Value& rules) {
  record<driver::DriverOptions>(v);
  auto r = kovi::read_record<driver::DriverOptions>(v);
  if (r.ok()) (void)driver::check_options(r.value(), rules);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)creation_pack();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (kovi::valid_utf8(text)) carried(text);
  const auto doc = kovi_fuzz::json_input(data, size);
  if (!doc) return 0;
  const Value& input = *doc;
  const Value& rules = input.get("rules");
  state(input);
  record<driver::Input>(input);
  record<driver::Output>(input);
  options(input, rules);
  if (const Value* s = input.find("state")) state(*s);
  if (const Value* i = input.find("input")) {
    record<driver::Input>(*i);
    record<driver::Output>(*i);
  }
  if (const Value* o = input.find("options")) options(*o, rules);
  if (input.find("device") != nullptr) create(input);
  (void)kovi::rules::strict_check(input);
  return 0;
}
