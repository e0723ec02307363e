// Fuzzes the rule language. The input is JSON text:
//   {"expr": E, "vars": {name: value, ...}, "functions": F}
//       evaluates E with the variables bound;
//   {"machine": CONFIG, "kind": "update"|"timer"|"write"|"reset", "input": {...}}
//       creates a machine from CONFIG and runs one of its programs;
//   {"entity": ENTITY, "templates": {...}, "layout_common": {...}}
//       plans a small device with a pack whose one platform has ENTITY,
//       assembles the plans and reads every binding's value;
// any other JSON value is taken as an expression. Whatever the rules do,
// the work must end within its budgets, without crashing, leaking or
// overflowing the stack, and an expression must leave the variable stack as
// it found it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assembly/assemble.h"
#include "assembly/binding_ops.h"
#include "expr/evaluate.h"
#include "fuzz_input.h"
#include "json/reader.h"
#include "json/writer.h"
#include "machine/machine.h"
#include "plan/plan_device.h"
#include "platform/utf8.h"

namespace {

using kovi::json::Value;

constexpr std::string_view kSmallDevice =
    R"({"id":"f1","category":"c","product_id":"p1","name":"Fuzz",)"
    R"("function":{"switch":{"type":"Boolean","values":"{}"},"level":{"type":"Integer","values":"{\"min\":0,\"max\":100,\"scale\":1,\"step\":1}"}},)"
    R"("status_range":{"switch":{"type":"Boolean","values":{}},"mode":{"type":"Enum","values":{"range":["a","b"]}},)"
    R"("level":{"type":"Integer","values":{"min":0,"max":100,"scale":1,"step":1}}},)"
    R"("status":{"switch":true,"level":55,"mode":"a"}})";
constexpr std::string_view kPlatforms = R"({"p":{"table":"t","categories":{"c":[{"key":"k1"},{"key":"k2"}]}}})";

void run_expression(const Value& input) {
  bool framed = input.is_object() && input.find("expr") != nullptr;
  const Value& expr = framed ? input.get("expr") : input;
  const Value& functions = framed ? input.get("functions") : kovi::json::null_value();
  kovi::expr::RuleContext ctx(&functions);
  if (framed)
    for (const auto& m : input.get("vars").members()) ctx.bind_ref(m.key(), m.value);
  std::size_t height = ctx.mark();
  auto r = kovi::expr::evaluate(ctx, expr);
  (void)r;
  if (ctx.mark() != height || ctx.depth() != 0) std::abort();
}

// The device every planned entity is tried against: a switch, a scaled
// level and a mode.
const Value& small_device() {
  static const Value device = *kovi_fuzz::json_input(
      reinterpret_cast<const std::uint8_t*>(kSmallDevice.data()), kSmallDevice.size());
  return device;
}

void run_planning(const Value& input) {
  Value rules = Value::object();
  rules.set("platforms", *kovi_fuzz::json_input(reinterpret_cast<const std::uint8_t*>(kPlatforms.data()),
                                                kPlatforms.size()));
  rules.slot("entities").set("p", input.get("entity"));
  rules.set("templates", input.get("templates"));
  rules.set("layout_common", input.get("layout_common"));
  auto plans = kovi::plan::plan_device(rules, small_device(), input.get("env"), Value());
  if (!plans) return;
  auto assembled = kovi::assembly::assemble(small_device(), plans.value(), Value(), true, rules);
  if (!assembled) return;
  kovi::assembly::PlanStateCache cache;
  const Value& props = assembled.value().descriptor.get("props");
  for (const auto& b : assembled.value().bindings)
    (void)kovi::assembly::binding_value(b.binding, b.binding.total, plans.value(), small_device().get("status"), rules,
                                        props.get(b.name), cache);
}

void run_machine(const Value& input) {
  using kovi::machine::MachineProgram;
  auto machine = kovi::machine::create_machine(input.get("machine"));
  std::string_view kind = input.get("kind").as_string();
  MachineProgram program = kind == "timer"   ? MachineProgram::Timer
                           : kind == "write" ? MachineProgram::Write
                           : kind == "reset" ? MachineProgram::Reset
                                             : MachineProgram::Update;
  if (program == MachineProgram::Reset) {
    kovi::machine::reset_machine(machine);
  } else {
    auto r = kovi::machine::run_machine(machine, program, input.get("input"));
    (void)r;
  }
  // Whatever state a run left must be writable.
  std::string text;
  kovi::machine::write_machine(machine, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = kovi_fuzz::json_input(data, size);
  if (!doc) return 0;
  if (doc->is_object() && doc->find("machine") != nullptr)
    run_machine(*doc);
  else if (doc->is_object() && doc->find("entity") != nullptr)
    run_planning(*doc);
  else
    run_expression(*doc);
  return 0;
}
