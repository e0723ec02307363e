// Assembly: plans become the descriptor, bindings, the plans not exposed
// and the covers to build; bindings give values and DP writes; the records
// read and write exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "assembly/assemble.h"
#include "assembly/binding_ops.h"
#include "assembly/property_name.h"
#include "base/read_record.h"
#include "test_json.h"

namespace {

using kovi::json::Value;
using kovi_test::J;
using kovi_test::W;
namespace assembly = kovi::assembly;

// Rules used by most tests. The layout_common members merge into every property record. Light row
// 0 comes from the power_row template through "$use". Row 2 has "when" false and gets no binding,
// so later rows keep their array positions (3, 4, 5) as row numbers. "hidden" sets expose to
// false.
constexpr const char* kRules = R"({
  "layout_common": {"icon": "mdi", "extra": {"b": 2}, "hazard": {"op": "get", "path": "hazard"}},
  "templates": {"power_row": {"name": "Power", "definition": {"type": "binary", "icon": "own", "extra": {"a": 1}, "gone": null},
                              "read": {"op": "get", "path": "values.on"},
                              "write": {"op": "record", "fields": {"action": "turn", "args": {"op": "get", "path": "value"}}}}},
  "entities": {
    "light": {
      "composite": true, "kind": "lamp",
      "cover": {"position": [], "target": "t", "instruction": "i", "tilt": "x", "words": []},
      "hazard": {"op": "get", "path": "config.hazard"},
      "layout": [
        {"$use": "power_row"},
        {"name": "Power", "definition": {"type": "number"}, "read": {"op": "get", "path": "state.level"}, "writable": true},
        {"when": false, "name": "Skipped"},
        {"name": "Temp °C", "grouped": false, "definition": {"type": "number"}, "read": 21.0, "write": {"action": "turn"},
         "writable": {"op": "get", "path": "allow_hazardous"}},
        {"name": "Mode", "definition": {"type": "select", "options": ["a", "b"]}, "read": {"op": "get", "path": "values.mode"}},
        {"name": "Available", "definition": {}, "read": {"op": "get", "path": "state.level"}, "assume": {"level": 7, "nope": 1}}
      ],
      "state": {"fields": {"level": {"op": "get", "path": "values.level"}}},
      "actions": {"turn": [{"command": {"role": "on", "value": {"op": "get", "path": "args"}}}]}
    },
    "hidden": {"expose": false, "layout": [{"name": "x"}], "cover": {}}
  }
})";

// Builds a plan's JSON text with three fixed roles: on, level and mode read DP codes switch_led,
// bright and work_mode. The platform chooses the entity in kRules.
std::string plan_text(std::string_view platform, std::string_view key, std::string_view identity,
                      std::string_view depends_on, std::string_view config) {
  return std::string(R"({"platform":")") + std::string(platform) + R"(","key":")" + std::string(key) +
         R"(","identity":)" + std::string(identity) +
         R"(,"roles":{"on":{"code":"switch_led","kind":"Boolean","spec":{},"report_type":null},)"
         R"("level":{"code":"bright","kind":"Integer","spec":{"min":0,"max":100,"scale":0,"step":1},"report_type":null},)"
         R"("mode":{"code":"work_mode","kind":"Enum","spec":{"range":["a","b","c"]},"report_type":null}},)"
         R"("depends_on":)" + std::string(depends_on) + R"(,"slot_kind":null,"update_all":false,"config":)" +
         std::string(config) + "}";
}

// Four plans. Plan 0 is a light with hazard in its config and three dependencies. Plan 1 is a
// light keyed "Second Light", whose records are grouped as second_light. Plan 2 is hidden and is
// reported as unsupported. Plan 3's platform has no entity in kRules, and the tests expect it in
// none of props, unsupported or covers.
std::vector<kovi::plan::Plan> plans() {
  std::vector<kovi::plan::Plan> out;
  for (const std::string& text :
       {plan_text("light", "l1", R"({"device_class":"light"})", R"(["switch_led","bright","work_mode"])",
                  R"({"hazard":true})"),
        plan_text("light", "Second Light", R"({"device_class":"spot"})", "[]", "{}"),
        plan_text("hidden", "h", "{}", "[]", "{}"), plan_text("nothing", "n", "{}", "[]", "{}")})
    out.push_back(kovi::read_record<kovi::plan::Plan>(J(text)).value());
  return out;
}

// A light fixture assembled once per test. binding() dereferences the lookup, so it may only be
// given names that exist.
struct Fixture {
  Value rules = J(kRules);
  Value device = J(R"({"id":"d1","product_id":"p9","name":"Lamp","status":{}})");
  std::vector<kovi::plan::Plan> p = plans();
  assembly::Assembly a = assembly::assemble(device, p, J(R"({"manufacturer":"Acme","model":"L1"})"), false, rules).value();

  const Value& record(std::string_view name) const { return a.descriptor.get("props").get(name); }
  const assembly::Binding& binding(std::string_view name) const { return *a.binding(name); }
};

TEST(Assemble, PropertiesGroupsExposureAndCovers) {
  Fixture f;
  std::vector<std::string> names;
  for (const auto& m : f.a.descriptor.get("props").members()) names.emplace_back(m.key());
  // "available" comes first. The Available row of plan 0 collides with it and becomes available_2.
  // Plan 1's names carry the "second_light_" prefix, except the row marked grouped false, which
  // collides with plan 0's temp__c and becomes temp__c_2.
  EXPECT_EQ(names, (std::vector<std::string>{"available", "power", "power_2", "temp__c", "mode", "available_2",
                                             "second_light_power", "second_light_power_2", "temp__c_2",
                                             "second_light_mode", "second_light_available"}));
  // The common members win (objects merge), null members are left out,
  // "src" is the first DP or the key, a group plan's records carry it.
  EXPECT_EQ(W(f.record("power")), R"({"type":"binary","icon":"mdi","extra":{"a":1,"b":2},"hazard":true,"src":"switch_led"})");
  // Plan 1's config has no hazard, so hazard is false. Its depends_on is empty, so src falls back
  // to its key.
  EXPECT_EQ(W(f.record("second_light_power")),
            R"({"type":"binary","icon":"mdi","extra":{"a":1,"b":2},"hazard":false,"group":"second_light","src":"Second Light"})");
  EXPECT_EQ(W(f.record("available")), R"({"type":"binary","role":"available"})");

  // The expected plan index and layout row per binding. Only the template-built power rows are
  // expected writable. Row 1 is writable true but has no write, and row 3's writable expression
  // reads allow_hazardous; both end up false here.
  struct Expect {
    const char* name;
    std::uint64_t plan, row;
    bool writable;
  } expected[] = {{"power", 0, 0, true},           {"power_2", 0, 1, false},  {"temp__c", 0, 3, false},
                  {"mode", 0, 4, false},           {"available_2", 0, 5, false}, {"second_light_power", 1, 0, true},
                  {"temp__c_2", 1, 3, false}};
  for (const Expect& e : expected) {
    const auto* b = f.a.binding(e.name);
    ASSERT_NE(b, nullptr) << e.name;
    const auto& s = std::get<assembly::LayoutSource>(b->source);
    EXPECT_EQ(s.plan, e.plan) << e.name;
    EXPECT_EQ(s.row, e.row) << e.name;
    EXPECT_EQ(b->writable, e.writable) << e.name;
  }
  // Collects every descriptor member except props, in order, so the remaining fields can be
  // compared as one text.
  Value rest = Value::object();
  for (const auto& m : f.a.descriptor.members())
    if (m.key() != "props") rest.append(m.key(), m.value);
  EXPECT_EQ(W(rest), R"({"il":0,"id":"d1","source":"kovi","identifiers":{"kovi_id":"d1","kovi_product_id":"p9"},)"
                     R"("kind":"lamp","class":"light","label":"Lamp","vendor":"Acme","model":"L1",)"
                     R"("groups":{"second_light":{"kind":"lamp","class":"spot"}}})");
  // Unsupported entries are "platform:key" of the plans not exposed. Each cover is a four-element
  // tuple: plan index, name prefix, group or null, and a flag that is true for plan 0 and false
  // for plan 1.
  Value whole = kovi::json::to_value(f.a);
  EXPECT_EQ(W(whole.get("unsupported")), R"(["hidden:h"])");
  EXPECT_EQ(W(whole.get("covers")), R"([[0,"",null,true],[1,"second_light_","second_light",false]])");
}

// With no plans and no rules, only the built-in available property remains. The numeric id 7 is
// kept as a number. The empty product id adds no kovi_product_id, and without a manufacturer there
// is no vendor.
TEST(Assemble, ADeviceWithoutPlans) {
  auto a = assembly::assemble(J(R"({"id":7,"product_id":"","name":"Hub"})"), {}, J(R"({"model":"H"})"), false,
                              J("{}"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(W(kovi::json::to_value(a.value())),
            R"({"descriptor":{"il":0,"id":7,"source":"kovi","props":{"available":{"type":"binary","role":"available"}},)"
            R"("identifiers":{"kovi_id":7},"label":"Hub","model":"H"},"bindings":{},"unsupported":[],"covers":[]})");
}

// Light row 1's name becomes an error expression. Assembly then fails with exactly that
// expression's message.
TEST(Assemble, TheFirstFailingEvaluationIsTheFailure) {
  Value rules = J(kRules);
  (*rules.find("entities")->find("light")->find("layout"))[1].set("name", J(R"({"op":"error","message":"no name"})"));
  auto p = plans();
  auto a = assembly::assemble(J("{}"), p, J("{}"), false, rules);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message, "no name");
}

// Lower case and one underscore per character, not per byte: the five characters of "ÄÖÜ ß" give
// five underscores, and an empty name becomes "prop".
TEST(PropertyName, LowerCaseAndOneUnderscorePerCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"Temp °C", "temp__c"}, {"", "prop"}, {"ÄÖÜ ß", "_____"}, {"İx", "i_x"}, {"a.b-c", "a_b_c"}, {"__", "__"}};
  for (const auto& [text, base] : cases) EXPECT_EQ(assembly::property_base(text), base) << text;

  // The namer takes the first free numbered name. For "X", x and x_2 are taken, so it gives x_3.
  // It is decided by props alone, so the same x_3 comes back until it is added. "available" is
  // taken even though props lacks it. "y" is free despite y_3.
  Value props = J(R"({"x":1,"x_2":1,"y_3":1})");
  assembly::PropertyNamer namer;
  EXPECT_EQ(namer.name("X", props), "x_3");
  EXPECT_EQ(namer.name("X", props), "x_3");  // not added to props: still free
  props.set("x_3", 1);
  EXPECT_EQ(namer.name("x", props), "x_4");
  EXPECT_EQ(namer.name("Available", props), "available_2");
  EXPECT_EQ(namer.name("y", props), "y");
  // A name of a megabyte is named once, in linear time.
  std::string huge(1 << 20, 'A');
  EXPECT_EQ(namer.name(huge, props).size(), huge.size());
}

// One cache serves every call. Only power_2 reads plan 0's state: power, mode and temp__c read
// values or constants, and available_2's assume replaces the state. That leaves one evaluation.
// Plan 1's power_2 adds the second.
TEST(BindingValue, LayoutReadsNormaliseAndShareOneStatePerPlan) {
  Fixture f;
  Value codes = J(R"({"switch_led":true,"bright":42,"work_mode":"c"})");
  assembly::PlanStateCache cache;
  auto value = [&](std::string_view name) {
    auto v = assembly::binding_value(f.binding(name), f.binding(name).total, f.p, codes, f.rules, f.record(name), cache);
    return v.ok() ? W(v.value()) : "error: " + v.error();
  };
  EXPECT_EQ(value("power"), "true");
  EXPECT_EQ(value("power_2"), "42");       // 42.0 read as its integer
  EXPECT_EQ(value("temp__c"), "21");
  EXPECT_EQ(value("mode"), "null");        // "c" is not among the options
  EXPECT_EQ(value("available_2"), "7");    // the row assumes level 7
  EXPECT_EQ(cache.evaluations(), 1u);      // "assume" bypassed the cache
  EXPECT_EQ(value("second_light_power_2"), "42");
  EXPECT_EQ(cache.evaluations(), 2u);

  // A layout source naming plan 9 of four fails to evaluate and is not ready, while an existing
  // binding is.
  assembly::Binding missing{assembly::LayoutSource{9, 0}, true, 0.0, Value()};
  auto v = assembly::binding_value(missing, missing.total, f.p, codes, f.rules, Value(), cache);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "binding refers to a missing plan");
  EXPECT_FALSE(assembly::binding_ready(missing, f.p, f.rules));
  EXPECT_TRUE(assembly::binding_ready(f.binding("power"), f.p, f.rules));
}

// Eight bindings of plan 0 with total 0 evaluate its state once. A binding with total 3 evaluates
// it again, so the cache also tells bindings apart by total.
TEST(BindingValue, EightBindingsOfOnePlanEvaluateItsStateOnce) {
  Value rules = J(R"({"entities":{"e":{"state":{"fields":{"n":{"op":"get","path":"values.level"}}},
                     "layout":[{"read":{"op":"get","path":"state.n"}}]}}})");
  std::vector<kovi::plan::Plan> p{kovi::read_record<kovi::plan::Plan>(J(plan_text("e", "k", "{}", "[]", "{}"))).value()};
  Value codes = J(R"({"bright":5})");
  assembly::PlanStateCache cache;
  for (int i = 0; i < 8; ++i) {
    assembly::Binding b{assembly::LayoutSource{0, 0}, false, 0.0, Value()};
    EXPECT_EQ(W(assembly::binding_value(b, b.total, p, codes, rules, Value(), cache).value()), "5");
  }
  EXPECT_EQ(cache.evaluations(), 1u);
  assembly::Binding other_total{assembly::LayoutSource{0, 0}, false, 3.0, Value()};
  ASSERT_TRUE(assembly::binding_value(other_total, other_total.total, p, codes, rules, Value(), cache).ok());
  EXPECT_EQ(cache.evaluations(), 2u);
}

// Without plans or rules, DP, machine and motion sources are read straight from codes.
TEST(BindingValue, DpMachineAndMotionSources) {
  std::vector<kovi::plan::Plan> none;
  Value rules = J("{}");
  Value codes = J(R"({"m":"b","t":{"x":1},"s":"on","n":5})");
  assembly::PlanStateCache cache;
  auto dp = [](const char* role, bool trigger) {
    return assembly::Binding{assembly::DpSource{0, kovi::read_record<kovi::data::Role>(J(role)).value(), trigger,
                                                Value("press")},
                             true, 0.0, Value()};
  };
  const char* kEnum = R"({"code":"m","kind":"Enum","spec":{"range":["a","b"]},"report_type":null})";
  const char* kRaw = R"({"code":"t","kind":"Json","spec":{},"report_type":null})";
  struct Case {
    assembly::Binding b;
    const char* record;
    const char* value;
  } cases[] = {
      {dp(kEnum, false), R"({"type":"select","options":["a","b"]})", R"("b")"},
      {dp(kEnum, false), R"({"type":"select","options":["a"]})", "null"},
      {dp(kRaw, false), R"({"type":"text"})", R"("{\"x\":1}")"},
      {dp(kRaw, false), "{}", R"({"x":1})"},
      {assembly::Binding{assembly::MachineSource{0}, true, 0.0, Value()}, "{}", "null"},
      {assembly::Binding{assembly::MotionSource{}, true, 0.0, Value()}, "{}", "null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(W(assembly::binding_value(c.b, c.b.total, none, codes, rules, J(c.record), cache).value()), c.value) << c.record;

  // A trigger DP source is not ready, and neither is a motion source.
  EXPECT_TRUE(assembly::binding_ready(dp(kEnum, false), none, rules));
  EXPECT_FALSE(assembly::binding_ready(dp(kEnum, true), none, rules));
  EXPECT_FALSE(assembly::binding_ready(assembly::Binding{assembly::MotionSource{}, true, 0.0, Value()}, none, rules));
}

// Each write gives either its list of DP writes or the error kind as a number followed by the
// message.
TEST(BindingWrite, EachSourceWritesOrFailsWithItsKind) {
  Fixture f;
  Value codes = J(R"({"switch_led":false})");
  auto write = [&](const assembly::Binding& b, const char* value, const Value& record) {
    auto w = assembly::binding_write(b, b.total, f.p, J(value), codes, f.rules, record);
    return w.ok() ? W(Value::array_from(w.value())) : W(Value(static_cast<int>(w.error().kind))) + " " + w.error().message;
  };
  EXPECT_EQ(write(f.binding("power"), "true", f.record("power")), R"([{"code":"switch_led","value":true}])");
  EXPECT_EQ(write(f.binding("power"), "5", f.record("power")), "6 invalid boolean value");  // Refused

  const char* kSwitch = R"({"code":"switch_led","kind":"Boolean","spec":{},"report_type":null})";
  assembly::Binding trigger{assembly::DpSource{0, kovi::read_record<kovi::data::Role>(J(kSwitch)).value(), true, Value(true)},
                            true, 0.0, Value()};
  // A trigger sends its fixed value, here true, whatever value is written. Without the trigger,
  // the same role checks the value as a boolean and refuses 1.
  EXPECT_EQ(write(trigger, R"("anything")", Value()), R"([{"code":"switch_led","value":true}])");
  trigger.source = assembly::DpSource{0, kovi::read_record<kovi::data::Role>(J(kSwitch)).value(), false, Value()};
  EXPECT_EQ(write(trigger, "1", Value()), "6 invalid boolean value");

  EXPECT_EQ(write(assembly::Binding{assembly::MotionSource{}, true, 0.0, Value()}, "1", Value()), "5 no write path");
  EXPECT_EQ(write(assembly::Binding{assembly::LayoutSource{7, 0}, true, 0.0, Value()}, "1", Value()),
            "4 binding refers to a missing plan");  // Invalid
}

// The text must read and write back byte for byte, with all four source kinds.
TEST(AssemblyRecord, ReadsAndWritesEverySource) {
  const char* text =
      R"({"descriptor":{"props":{}},"bindings":{)"
      R"("a":{"source":{"kind":"layout","plan":0,"row":2},"writable":true,"total":1.5,"last_ts":7},)"
      R"("b":{"source":{"kind":"dp","plan":1,"role":{"code":"c","kind":"Raw","spec":{},"report_type":null},"trigger":true,"send":"x"},"writable":false,"total":0.0,"last_ts":null},)"
      R"("c":{"source":{"kind":"machine","index":0},"writable":true,"total":0.0,"last_ts":null},)"
      R"("d":{"source":{"kind":"motion"},"writable":true,"total":0.0,"last_ts":null}},)"
      R"("unsupported":["p:k"],"covers":[[0,"",null,false],[3,"g_","g",true]]})";
  auto a = kovi::read_record<assembly::Assembly>(J(text));
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(W(kovi::json::to_value(a.value())), text);

  // An infinite total has no JSON number, so it is written as null.
  a->bindings[0].binding.total = std::numeric_limits<double>::infinity();
  EXPECT_EQ(W(kovi::json::to_value(a->bindings[0].binding)),
            R"({"source":{"kind":"layout","plan":0,"row":2},"writable":true,"total":null,"last_ts":7})");

  // Each bad record must fail with exactly this message: a missing field, an unknown source kind,
  // a cover tuple of the wrong length, and an object where a tuple is expected.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"descriptor":{},"bindings":{},"unsupported":[]})", "missing field `covers`"},
      {R"({"descriptor":{},"bindings":{"a":{"source":{"kind":"wind"},"writable":true,"total":0,"last_ts":null}},"unsupported":[],"covers":[]})",
       "unknown variant `wind`, expected one of `layout`, `dp`, `machine`, `motion`"},
      {R"({"descriptor":{},"bindings":{},"unsupported":[],"covers":[[0,"",null]]})",
       "invalid length 3, expected a tuple of size 4"},
      {R"({"descriptor":{},"bindings":{},"unsupported":[],"covers":[{"plan":0}]})",
       "invalid type: map, expected a tuple of size 4"},
  };
  for (const auto& [input, reason] : bad) {
    auto r = kovi::read_record<assembly::Assembly>(J(input));
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error().message, reason) << input;
  }
}

}  // namespace
