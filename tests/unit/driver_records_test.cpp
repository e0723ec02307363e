// The driver state and the records around it read and write back exactly;
// states that break a consistency rule are refused with one message;
// options and inputs read with their reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/read_record.h"
#include "driver/driver.h"
#include "driver/driver_options.h"
#include "driver/input.h"
#include "driver/output.h"
#include "test_json.h"

namespace {

using kovi::json::Value;
using kovi_test::J;
using kovi_test::W;
namespace driver = kovi::driver;

// The role record for "position", spliced into both the plan's roles and the cover's "cur" so the
// two places carry identical text; its spec allows 0 to 100 in steps of 1 with scale 0.
constexpr const char* kRole = R"({"code":"position","kind":"Integer","spec":{"min":0,"max":100,"scale":0,"step":1},"report_type":null})";

// A small consistent driver state, compact and in member order.
std::string driver_text() {
  // The text must stay compact and in member order, because ReadsAndWritesBackExactly compares the
  // written text to it byte for byte. Its parts point at each other: bindings and covers name plan
  // 0, "cover_invert_position" pairs index 0 with the cover's "invert_position", and
  // "delta_accept_passive" pairs -1 with the delta block's "accept_passive". The refusal cases
  // break these links one at a time.
  return std::string(R"({"device":{"id":"d1","status":{}},"block":null,)") +
         R"("plans":[{"platform":"cover","key":"c","identity":{},"roles":{"position":)" + kRole +
         R"(},"depends_on":["position"],"slot_kind":"delta","update_all":false,"config":{}}],)"
         R"("adapter":{"entries":{"1":["position","default",{}]},"enum_ranges":{},"unsupported":{},"remaps":{}},)"
         R"("switches":{"cover_invert_position":[0,"invert_position"],"delta_accept_passive":[-1,"accept_passive"]},)"
         R"("own_blocks":[null,{"cover":{}}],)"
         R"("assembly":{"descriptor":{"il":0,"props":{"available":{"type":"binary","role":"available"}}},)"
         R"("bindings":{"pos":{"source":{"kind":"layout","plan":0,"row":0},"writable":true,"total":2.5,"last_ts":3},)"
         R"("state":{"source":{"kind":"motion"},"writable":false,"total":0.0,"last_ts":null},)"
         R"("m":{"source":{"kind":"machine","index":0},"writable":true,"total":0.0,"last_ts":null}},)"
         R"("unsupported":[],"covers":[[0,"",null,false]]},)"
         R"("covers":[{"plan":0,"prefix":"","group":null,"hazardous":false,"defaults":{"invert_position":false},)"
         R"("settings":{"invert_position":true},"cur":)" + kRole +
         R"(,"setp":null,"ins":null,"tilt":null,"position_choice":false,"switches":["cover_invert_position"],"words":[]}],)"
         R"("motions":[{"prop":"state","group":null,"command":null,"target_code":null,"position":"position",)"
         R"("words":null,"settle":0.0,"mode":"none","invert_report":false,"state":"opening","target":100.0,"by_word":true,"last":12.5}],)"
         R"("delta":{"accept_passive":false},"timers":["c1:settle"],"codes":{"position":12},"dps":{"1":12},)"
         R"("values":{"pos":12},"described":true,"linked":true,"synced":false,"seq":7,)"
         R"("machines":[{"config":{"props":{}},"state":{}}],"rules_fingerprint":"ab"})";
}

TEST(DriverRecord, ReadsAndWritesBackExactly) {
  const std::string text = driver_text();
  // Reads from a Value held by the caller and writes from a const reference; the second read below
  // writes from an rvalue, so both conversion paths must give the same text.
  auto copied = driver::read_driver(J(text));
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  EXPECT_EQ(W(kovi::json::to_value(copied.value())), text);
  auto moved = driver::read_driver(J(text));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(W(kovi::json::to_value(std::move(moved).value())), text);

  // "delta" missing reads as none and is written as null.
  Value without = J(text);
  // Dropping "delta" alone would leave the delta switch without its block and be refused, as the
  // table below shows for "delta": null, so the switch map is replaced with only the cover switch.
  without.erase("delta");
  without.set("switches", J(R"({"cover_invert_position":[0,"invert_position"]})"));
  auto d = driver::read_driver(without);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_TRUE(d->delta.is_null());
  // Only the form of "delta" is checked here, since the rest of the text is covered by the round
  // trip above; a missing member and a null member both come back as null.
  EXPECT_NE(W(kovi::json::to_value(d.value())).find(R"("delta":null)"), std::string::npos);
}

// Each case swaps one top-level member of the valid state, so the refusal can only come from that
// member.
TEST(DriverRecord, InconsistentStatesAreRefused) {
  struct Case {
    // The name of the top-level member to replace; "value" is the JSON text put in its place.
    const char* member;
    const char* value;
  } cases[] = {
      {"values", "[]"},
      {"codes", "null"},
      {"dps", "5"},
      {"own_blocks", "[null]"},
      {"own_blocks", "[null,null,null]"},
      {"delta", "[]"},
      {"delta", "null"},  // the delta switch needs a "delta" object
      {"switches", R"({"x":[1,"invert_position"]})"},
      {"switches", R"({"x":[-2,"k"]})"},
      {"plans", "[]"},  // bindings and covers name plan 0
      {"machines", "[]"},
      {"covers", R"([{"plan":0,"prefix":"","group":null,"hazardous":false,"defaults":{},"settings":[],"cur":null,"setp":null,"ins":null,"tilt":null,"position_choice":false,"switches":[],"words":[]}])"},
  };
  // A fresh state for each case, so one case's change never carries into the next.
  for (const Case& c : cases) {
    Value v = J(driver_text());
    v.set(c.member, J(c.value));
    auto d = driver::read_driver(v);
    ASSERT_FALSE(d.ok()) << c.member << " " << c.value;
    // Every consistency failure gives the same message with kind Request, so the message alone
    // cannot tell which rule failed; the stream output names the case.
    EXPECT_EQ(d.error().message, "invalid driver state") << c.member << " " << c.value;
    EXPECT_EQ(d.error().kind, kovi::ErrorKind::Request);
  }
  Value v = J(driver_text());
  // Both assemblies here have a malformed descriptor (an array, then an object whose "props" is an
  // array), and both are refused with the generic message rather than a type reason.
  v.set("assembly", J(R"({"descriptor":[],"bindings":{},"unsupported":[],"covers":[]})"));
  EXPECT_EQ(driver::read_driver(v).error().message, "invalid driver state");
  v.set("assembly", J(R"({"descriptor":{"props":[]},"bindings":{},"unsupported":[],"covers":[]})"));
  EXPECT_EQ(driver::read_driver(v).error().message, "invalid driver state");

  // Reasons of the record reader come first.
  const std::pair<const char*, const char*> unreadable[] = {
      {"seq", R"(missing field `seq`)"},
      {"linked", R"(missing field `linked`)"},
  };
  // Removing a required member gives the record reader's "missing field" reason instead of the
  // generic message, so reading fails before any consistency rule is tried.
  for (const auto& [member, reason] : unreadable) {
    Value w = J(driver_text());
    w.erase(member);
    EXPECT_EQ(driver::read_driver(w).error().message, reason) << member;
  }
  Value w = J(driver_text());
  // A motion with only "prop" is reported as missing "group", the member that follows "prop" in
  // the motion's own order.
  w.set("motions", J(R"([{"prop":"s"}])"));
  EXPECT_EQ(driver::read_driver(w).error().message, "missing field `group`");
  // "motions" is emptied first so the only fault left is the integer timer name, which gives a
  // type reason.
  w.set("motions", J("[]"));
  w.set("timers", J(R"([1])"));
  EXPECT_EQ(driver::read_driver(w).error().message, "invalid type: integer `1`, expected a string");
}

// Options can arrive as an object, as an array taken by position ([null,false] sets env to none
// and use_quirks to false), or as null for all defaults. When written, env is left out if it is
// none, each missing member gets its default, and unknown members such as "extra" are dropped.
TEST(DriverOptions, ReadAsObjectArrayOrNullWithTypedMembers) {
  struct Case {
    const char* input;
    const char* written;  // or the reason
  } cases[] = {
      {"null", R"({"use_quirks":true,"dpmap":{},"allow_hazardous":false,"expose_unused":false,"overrides":{},"device_settings":false})"},
      {"{}", R"({"use_quirks":true,"dpmap":{},"allow_hazardous":false,"expose_unused":false,"overrides":{},"device_settings":false})"},
      {"[null,false]", R"({"use_quirks":false,"dpmap":{},"allow_hazardous":false,"expose_unused":false,"overrides":{},"device_settings":false})"},
      {R"({"env":{"temperature_unit":"F"},"dpmap":{"1":"x"},"device_settings":true,"extra":1})",
       R"({"env":{"temperature_unit":"F","allowed_units":{}},"use_quirks":true,"dpmap":{"1":"x"},"allow_hazardous":false,"expose_unused":false,"overrides":{},"device_settings":true})"},
      {R"([["K",{"t":["K"]}]])",
       R"({"env":{"temperature_unit":"K","allowed_units":{"t":["K"]}},"use_quirks":true,"dpmap":{},"allow_hazardous":false,"expose_unused":false,"overrides":{},"device_settings":false})"},
      {R"({"env":null})", R"({"use_quirks":true,"dpmap":{},"allow_hazardous":false,"expose_unused":false,"overrides":{},"device_settings":false})"},
      {"5", "invalid type: integer `5`, expected struct DriverOptions"},
      {R"({"use_quirks":null})", "invalid type: null, expected a boolean"},
      {R"({"allow_hazardous":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"dpmap":[]})", "invalid type: sequence, expected a map"},
      {R"({"overrides":"x"})", R"(invalid type: string "x", expected a map)"},
      {R"({"env":5})", "invalid type: integer `5`, expected struct HostEnv"},
      {R"({"env":{"temperature_unit":1}})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    auto o = kovi::read_record<driver::DriverOptions>(J(c.input));
    // One comparison covers both outcomes: the written text when reading succeeds, or the reason
    // when it fails.
    EXPECT_EQ(o.ok() ? W(kovi::json::to_value(o.value())) : o.error().message, c.written) << c.input;
  }
}

TEST(DriverOptions, CreationHoldsThemToNonEmptyCodesAndValidOverrides) {
  // A minimal rule pack is enough, because the options checked here are judged only by their own
  // form.
  const Value rules = kovi_test::minimal_pack();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"dpmap":{}})", ""},
      {R"({"dpmap":{"1":"switch"}})", ""},
      {R"({"dpmap":{"1":""}})", "dpmap must be an object of nonempty codes"},
      {R"({"dpmap":{"1":5}})", "dpmap must be an object of nonempty codes"},
      {R"({"overrides":{"p1":{"auto":false}}})", ""},
      {R"({"overrides":{"p1":[]}})", "override: p1: override block must be object"},
  };
  for (const auto& [input, message] : cases) {
    auto o = kovi::read_record<driver::DriverOptions>(J(input));
    // Every input in this table reads successfully, so any failure must come from check_options
    // and not from the record reader.
    ASSERT_TRUE(o.ok()) << input;
    auto s = driver::check_options(o.value(), rules);
    // An empty expected message stands for success. Failures are compared as their envelope
    // message, which for overrides puts the override's key before the reason.
    EXPECT_EQ(s.ok() ? "" : s.error().envelope_message(), message) << input;
  }
}

// When written, "type" comes first, unknown members are dropped, a command without a value gets
// "value": null, and a describe without seeds gets "seed": []. Seeds are Inputs read recursively,
// so a fault inside one reports the inner reason, such as the timer's missing "name".
TEST(DriverInput, EveryKindReadsAndWritesBack) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"connected"})", R"({"type":"connected"})"},
      {R"({"type":"disconnected","extra":1})", R"({"type":"disconnected"})"},
      {R"({"json":{"1":true,"t":5},"type":"message","channel":"passive"})",
       R"({"type":"message","channel":"passive","json":{"1":true,"t":5}})"},
      {R"({"type":"command","prop":"x"})", R"({"type":"command","prop":"x","value":null})"},
      {R"({"type":"timer","name":"c0:t"})", R"({"type":"timer","name":"c0:t"})"},
      {R"({"type":"describe"})", R"({"type":"describe","seed":[]})"},
      {R"({"type":"describe","seed":[{"type":"describe","seed":[{"type":"connected"}]},{"type":"timer","name":"n"}]})",
       R"({"type":"describe","seed":[{"type":"describe","seed":[{"type":"connected"}]},{"type":"timer","name":"n"}]})"},
      {R"({"type":"message","channel":"cloud","json":{}})",
       "unknown variant `cloud`, expected one of `active`, `passive`, `state`"},
      {R"({"type":"message","channel":"active"})", "missing field `json`"},
      {R"({"type":"reboot"})",
       "unknown variant `reboot`, expected one of `connected`, `disconnected`, `message`, `command`, `timer`, `describe`"},
      {R"({"prop":"x"})", "missing field `type`"},
      {R"({"type":"describe","seed":[{"type":"timer"}]})", "missing field `name`"},
      {R"([])", "invalid type: sequence, expected internally tagged enum Input"},
  };
  for (const auto& [input, expected] : cases) {
    auto r = kovi::read_record<driver::Input>(J(input));
    // Same single comparison as the options table: written text on success, otherwise the reason.
    EXPECT_EQ(r.ok() ? W(kovi::json::to_value(r.value())) : r.error().message, expected) << input;
  }
}

TEST(DriverOutput, EveryKindWritesInMemberOrderAndReadsBack) {
  // Each text is already in the written form, so reading it and writing it back must reproduce it
  // exactly.
  const char* texts[] = {
      R"({"type":"descriptor","desc":{"props":{}}})",
      R"({"type":"value","prop":"p","value":[1,"x"]})",
      R"({"type":"absent","prop":"p"})",
      R"({"type":"event","prop":"b","kind":"single"})",
      R"({"type":"send_message","channel":"set","json":{"dps":{"1":true}}})",
      R"({"type":"reject","prop":"p","code":"out_of_range","reason":"0..100"})",
      R"({"type":"set_timer","name":"c0:t","after":30.0})",
      R"({"type":"cancel_timer","name":"c0:t"})",
      R"({"type":"settings_changed","block":{"delta":{"accept_passive":true}}})",
  };
  for (const char* text : texts) {
    auto r = kovi::read_record<driver::Output>(J(text));
    // The reason is printed only to explain a failed read; on success the assertion passes and it
    // is never streamed.
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
    EXPECT_EQ(W(kovi::json::to_value(r.value())), text);
  }
  // A delay of 30 is written as a float.
  driver::Output timer = driver::out::SetTimer{"c1:settle", 30};
  // The output is built directly from an integer delay rather than read from text, so the "30.0"
  // form comes from the writer itself.
  EXPECT_EQ(W(kovi::json::to_value(timer)), R"({"type":"set_timer","name":"c1:settle","after":30.0})");
}

}  // namespace
