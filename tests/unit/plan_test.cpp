// The Plan record as the host hands it back (reading with the record
// reasons, writing in member order), template references, and name lists.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "plan/plan.h"
#include "plan/plan_device.h"
#include "plan/resolve_use.h"
#include "plan/text_list.h"
#include "test_json.h"

namespace {

using kovi::json::Value;

using kovi_test::J;
using kovi_test::W;

// One role record, placed under "b" and then "a" so that the written-back plan can show the roles
// map keeps the order it was read in rather than sorting its keys.
constexpr const char* kRole = R"({"code":"sw","kind":"Boolean","spec":{},"report_type":null})";

// Builds a plan whose members are out of the Plan's order and include an unknown "extra";
// slot_member is spliced in before "roles" and must carry its own trailing comma, or be empty to
// leave "slot_kind" out.
std::string plan_text(std::string_view slot_member) {
  std::string out = R"({"config":{"c":1},"update_all":false,"depends_on":["sw"],)";
  out += slot_member;
  out += R"("roles":{"b":)";
  out += kRole;
  out += R"(,"a":)";
  out += kRole;
  out += R"(},"identity":{"name":"n"},"key":"k","platform":"light","extra":[1]})";
  return out;
}

TEST(PlanRecord, ReadsWithTheRecordReasonsAndWritesInMemberOrder) {
  // The expected output lists members in the Plan's order (platform, key, identity, roles,
  // depends_on, slot_kind, update_all, config) and drops "extra". `slot` is the JSON text of
  // slot_kind, so a missing "slot_kind" and an explicit null both come back as null.
  const std::string written_roles = std::string(R"("roles":{"b":)") + kRole + R"(,"a":)" + kRole + "}";
  auto written = [&](std::string_view slot) {
    return std::string(R"({"platform":"light","key":"k","identity":{"name":"n"},)") + written_roles +
           R"(,"depends_on":["sw"],"slot_kind":)" + std::string(slot) + R"(,"update_all":false,"config":{"c":1}})";
  };
  // The array case reads eight positional elements as the eight members in that same order, which
  // is why the string "delta" lands in slot_kind and 7 lands in config.
  struct Case {
    std::string input;
    std::string expected;  // the plan written back, or the failure reason
  } cases[] = {
      {plan_text(""), written("null")},
      {plan_text(R"("slot_kind":null,)"), written("null")},
      {plan_text(R"("slot_kind":"event",)"), written(R"("event")")},
      {plan_text(R"("slot_kind":"delta",)"), written(R"("delta")")},
      {plan_text(R"("slot_kind":"Delta",)"), "unknown variant `Delta`, expected `event` or `delta`"},
      {plan_text(R"("slot_kind":1,)"), "invalid type: integer `1`, expected enum SlotKind"},
      {R"({"platform":"p","key":"","identity":{},"depends_on":[],"update_all":true,"config":null})",
       "missing field `roles`"},
      {R"({"platform":"p","key":"","identity":{},"roles":{},"depends_on":[],"update_all":true})",
       "missing field `config`"},
      {R"({"platform":"p","key":"","identity":{},"roles":[],"depends_on":[],"update_all":true,"config":{}})",
       "invalid type: sequence, expected a map"},
      {R"({"platform":"p","key":"","identity":{},"roles":{"a":{"code":"x"}},"depends_on":[],"update_all":true,"config":{}})",
       "missing field `kind`"},
      {R"({"platform":"p","key":"","identity":{},"roles":{},"depends_on":["a",2],"update_all":true,"config":{}})",
       "invalid type: integer `2`, expected a string"},
      {R"({"platform":"p","key":"","identity":{},"roles":{},"depends_on":[],"update_all":1,"config":{}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["p","k",{},{},["x"],"delta",true,7])",
       R"({"platform":"p","key":"k","identity":{},"roles":{},"depends_on":["x"],"slot_kind":"delta","update_all":true,"config":7})"},
      {R"(null)", "invalid type: null, expected struct Plan"},
  };
  // On success the plan is written back with plan_value and compared as text, so member order
  // counts. On failure only the reason's message is compared.
  for (const auto& c : cases) {
    auto r = kovi::plan::read_plan(J(c.input));
    EXPECT_EQ(r.ok() ? W(kovi::plan::plan_value(*r)) : r.error().message, c.expected) << c.input;
  }
}

// role looks a role up by its key in the roles map and returns null for an unknown name.
TEST(PlanRecord, FindsRolesByName) {
  auto plan = kovi::plan::read_plan(J(plan_text("")));
  ASSERT_TRUE(plan.ok());
  ASSERT_NE(plan->role("a"), nullptr);
  EXPECT_EQ(plan->role("a")->code, "sw");
  EXPECT_EQ(plan->role("c"), nullptr);
}

// Replacing {"$use":"tK"} with tK's value gives {"$use":"t(K+1)"}, until t10 gives "end". From t3
// that takes eight replacements, and from t2 the eighth leaves {"$use":"t10"}.
TEST(PlanTemplates, FollowAtMostEightReferences) {
  // t1 -> t2 -> ... -> t9 -> "end"
  Value templates = Value::object();
  for (int i = 1; i <= 9; ++i) {
    Value ref = Value::object();
    ref.set("$use", Value("t" + std::to_string(i + 1)));
    templates.set("t" + std::to_string(i), std::move(ref));
  }
  templates.set("t10", Value("end"));
  // "plain" has a numeric "$use". Resolving {"$use":"plain","x":2} replaces the whole value,
  // dropping "x", and then stops because the new "$use" is not a string.
  templates.set("plain", J(R"({"a":1,"$use":5})"));
  Value rules = Value::object();
  rules.set("templates", std::move(templates));

  struct Case {
    const char* value;
    const char* resolved;
  } cases[] = {
      {R"({"$use":"t4"})", R"("end")"},           // seven replacements
      {R"({"$use":"t3"})", R"("end")"},           // eight
      {R"({"$use":"t2"})", R"({"$use":"t10"})"},  // the eighth result, unchanged
      {R"({"$use":"missing"})", "null"},
      {R"({"$use":"plain","x":2})", R"({"a":1,"$use":5})"},  // "$use" that is not a string stops
      {R"([{"$use":"t9"}])", R"([{"$use":"t9"}])"},          // only the value itself is resolved
  };
  for (const auto& c : cases) {
    Value v = J(c.value);
    EXPECT_EQ(W(kovi::plan::resolve_use(rules, v)), c.resolved) << c.value;
  }
  // A null pack has no "templates", so even a known-looking reference resolves to null.
  Value v = J(R"({"$use":"t1"})");
  EXPECT_EQ(W(kovi::plan::resolve_use(Value(), v)), "null") << "a pack without templates";
}

// A string gives one name, an array gives one name per element with "" for non-strings, and any
// other value gives none. text_views must yield the same names as text_list.
TEST(PlanTextList, ReadsNamesFromStringsAndArrays) {
  struct Case {
    const char* value;
    std::vector<std::string> names;
  } cases[] = {
      {R"("a")", {"a"}},
      {R"(["a",1,null,"b"])", {"a", "", "", "b"}},
      {R"({"a":1})", {}},
      {R"(7)", {}},
  };
  for (const auto& c : cases) {
    Value v = J(c.value);
    EXPECT_EQ(kovi::plan::text_list(v), c.names) << c.value;
    auto views = kovi::plan::text_views(v);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.names) << c.value;
  }
}

// Hostile packs stay within the budgets and use no recursion that their
// size deepens: a "set" path of 100,000 segments is walked in a loop, and
// an "each" list of 99,000 elements whose twelve leaves all fail without
// evaluating anything ends on the budgets: every variant tried takes a
// step, and every leaf's identity is a value paid for.
TEST(PlanDevice, LongPathsAndHostileListsAreBounded) {
  // "config" followed by 100,000 ".a" segments, so the set step writes 1 at the bottom of 100,000
  // nested objects.
  std::string path = "config";
  for (int i = 0; i < 100'000; ++i) path += ".a";
  Value rules = J(R"({"platforms":{"p":{"table":"t","categories":{"c":{"key":"k"}}}},"entities":{"p":{}}})");
  // A reference into the pack, so the variants set here and again for the second run change the
  // rules passed to plan_device in place.
  Value& entity = *rules.find("entities")->find("p");
  Value set = J(R"({"value":1})");
  set.set("set", Value(path));
  Value steps = Value::array();
  steps.push_back(std::move(set));
  Value leaf = Value::object();
  leaf.set("steps", std::move(steps));
  Value variants = Value::array();
  variants.push_back(std::move(leaf));
  entity.set("variants", std::move(variants));
  Value device = J(R"({"category":"c"})");
  auto plans = kovi::plan::plan_device(rules, device, Value(), Value());
  ASSERT_TRUE(plans.ok()) << plans.error().message;
  ASSERT_EQ(plans.value().size(), 1u);
  // The depth is counted with a loop, starting inside config, so the "config" segment itself is
  // not counted.
  const Value* deepest = &plans.value()[0].config;
  int depth = 0;
  while (const Value* next = deepest->find("a")) deepest = next, ++depth;
  EXPECT_EQ(depth, 100'000);

  // range(99000) with twelve variants each gives up to 1,188,000 leaves, every one of which fails
  // on the required role "x" that the device lacks.
  entity.set("variants", J(R"([{"each":{"op":"range","args":[99000]},"variants":[
      {"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]},
      {"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]},
      {"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]},
      {"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]},{"steps":[{"role":"x","required":true}]}]}])"));
  // The run must end on the allocation budget, with that exact message, rather than returning
  // plans.
  auto bounded = kovi::plan::plan_device(rules, device, Value(), Value());
  ASSERT_FALSE(bounded.ok());
  EXPECT_EQ(bounded.error().message, "rule allocation limit exceeded");
}

}  // namespace
