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
// same text again.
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
#include "driver/input.h"
#include "driver/output.h"
#include "fuzz_input.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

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
  round_trip(std::move(created).value(), [](const Value& d) { return driver::read_driver(d); });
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
  return 0;
}
