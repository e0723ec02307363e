// Covers: building one from an assembly cover entry with its settings and
// roles, the adapter inversions its settings ask for, the settings it
// offers as switches, and the motion tracker's step as tables of (motion,
// report) -> (published value, settle instruction, motion afterwards).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"
#include "base/read_record.h"
#include "driver/cover/build_cover.h"
#include "driver/cover/cover_settings.h"
#include "driver/cover/cover_step.h"
#include "driver/cover/new_motion.h"
#include "test_json.h"

namespace {

using kovi::json::Value;
using kovi_test::J;
using kovi_test::W;
namespace cover = kovi::cover;

// Rule pack whose "curtain" entity takes its cover from the "cover" template. Of the template's
// codes, the plan below has only pos and ctl, so target and tilt find nothing. Its word list names
// the "curtain" map, which new_motion later turns into its open, close and stop words. Its
// cover_defaults are the defaults the covers below start from.
constexpr const char* kRules = R"({
  "cover_defaults": {"invert_position": false, "invert_control": false, "settle": 20, "state_source": "control"},
  "maps": {"curtain": {"open": "open", "close": "close", "stop": "stop"}},
  "entities": {"curtain": {"cover": {"$use": "cover"}}, "plain": {}},
  "templates": {"cover": {"position": ["percent", "pos"], "target": "target", "instruction": "ctl",
                          "tilt": "tilt", "words": ["curtain"]}}
})";

// One plan with two roles: an Integer position on code pos ranging from 0 to 100, and an Enum
// control on code ctl. It has no target or tilt code, so built covers get cur and ins but no setp
// or tilt.
constexpr const char* kPlan = R"({"platform":"curtain","key":"c","identity":{},"roles":{
  "position":{"code":"pos","kind":"Integer","spec":{"min":0,"max":100,"scale":0,"step":1},"report_type":null},
  "control":{"code":"ctl","kind":"Enum","spec":{"range":["open","close","stop"]},"report_type":null}},
  "depends_on":[],"slot_kind":null,"update_all":false,"config":{}})";

// Each call reads a fresh plan vector, and value() assumes the record parses.
std::vector<kovi::plan::Plan> plans() {
  return {kovi::read_record<kovi::plan::Plan>(J(kPlan)).value()};
}

// Settings come from the block's "cover" member. An ungrouped cover takes its top-level keys, a
// grouped one takes only the member named by its group, and unknown keys are dropped.
TEST(BuildCover, RolesDefaultsAndOverriddenSettings) {
  Value rules = J(kRules);
  auto p = plans();
  // The top level sets invert_position and an unknown key, while "g" sets settle and
  // invert_control for a cover in group g.
  Value block = J(R"({"cover":{"invert_position":true,"unknown":1,"g":{"settle":5,"invert_control":true}}})");

  // The entry's fields are plan index, prefix, group and hazardous, as the output shows. With both
  // flags true, state_source reads "inferred" in both defaults and settings, although the rule
  // pack says "control".
  cover::Cover plain = cover::build_cover(kovi::assembly::CoverEntry{0, "", std::nullopt, true}, p, rules, block, true);
  EXPECT_EQ(W(kovi::json::to_value(plain)),
            R"({"plan":0,"prefix":"","group":null,"hazardous":true,)"
            R"("defaults":{"invert_position":false,"invert_control":false,"settle":20,"state_source":"inferred"},)"
            R"("settings":{"invert_position":true,"invert_control":false,"settle":20,"state_source":"inferred"},)"
            R"("cur":{"code":"pos","kind":"Integer","spec":{"min":0,"max":100,"scale":0,"step":1},"report_type":null},)"
            R"("setp":null,"ins":{"code":"ctl","kind":"Enum","spec":{"range":["open","close","stop"]},"report_type":null},)"
            R"("tilt":null,"position_choice":false,"switches":[],"words":["curtain"]})");

  // In group "g", settle 5 and invert_control come from block.g, but the top-level invert_position
  // true does not reach the settings, and the defaults stay as the rule pack has them.
  cover::Cover grouped = cover::build_cover(kovi::assembly::CoverEntry{0, "g_", std::string("g"), false}, p, rules,
                                            block, false);
  EXPECT_EQ(W(grouped.settings), R"({"invert_position":false,"invert_control":true,"settle":5,"state_source":"control"})");
  EXPECT_EQ(W(grouped.defaults), R"({"invert_position":false,"invert_control":false,"settle":20,"state_source":"control"})");
}

// A definition names DP codes: each of the cover's roles is the first role,
// in the plan's role order, that uses the code; for the position, the first
// code of the list that any role uses. Role names find nothing.
TEST(BuildCover, DefinitionNamesDpCodes) {
  // The entity is defined in place rather than by template. The position list starts with a code
  // no role uses, target and tilt name codes, and instruction names a role.
  Value rules = J(R"({"entities":{"curtain":{"cover":{"position":["none","y","x"],"target":"x","instruction":"a",)"
                  R"("tilt":"z"}}}})");
  // Builds the JSON of an Integer role ranging from 0 to 100 on the given DP code.
  auto role = [](const char* code) {
    return std::string(R"({"code":")") + code + R"(","kind":"Integer","spec":{"min":0,"max":100,"scale":0,"step":1},"report_type":null})";
  };
  // Roles a and c both use x, b uses y, and role z uses w, so "z" matches a role name but no code.
  const std::string plan = R"({"platform":"curtain","key":"c","identity":{},"roles":{"a":)" + role("x") + R"(,"b":)" +
                           role("y") + R"(,"c":)" + role("x") + R"(,"z":)" + role("w") +
                           R"(},"depends_on":[],"slot_kind":null,"update_all":false,"config":{}})";
  std::vector<kovi::plan::Plan> p{kovi::read_record<kovi::plan::Plan>(J(plan)).value()};
  // An empty block leaves the settings at the defaults.
  cover::Cover c = cover::build_cover(kovi::assembly::CoverEntry{0, "", std::nullopt, false}, p, rules, Value(), false);
  ASSERT_TRUE(c.cur && c.setp);
  EXPECT_EQ(c.cur->code, "y");   // the list's order, not the plan's
  EXPECT_EQ(c.setp->code, "x");  // role "a", the first using x
  EXPECT_FALSE(c.ins);           // "a" is a role name, no DP code
  // "z" is only a role name, and its role's code is w.
  EXPECT_FALSE(c.tilt);
}

// Inversion settings become adapter remaps: invert_control swaps the open and close words, and
// invert_position inverts the position.
TEST(BuildCover, InversionsReachTheAdapter) {
  Value rules = J(kRules);
  auto p = plans();
  Value block = J(R"({"cover":{"invert_position":true,"invert_control":true}})");
  std::vector<cover::Cover> covers{
      cover::build_cover(kovi::assembly::CoverEntry{0, "", std::nullopt, false}, p, rules, block, false)};
  Value device = J(R"({"status_range":{"pos":{"type":"Integer","values":{"min":0,"max":100,"scale":0,"step":1}}}})");
  // The existing ctl remap with "keep" shows that inversions are merged into a remap rather than
  // replacing it.
  auto adapter = kovi::adapter::Adapter::read(
      J(R"({"entries":{"1":["pos","default",{}],"2":["ctl","default",{}]},"enum_ranges":{},"unsupported":{},"remaps":{"ctl":{"keep":1}}})"));
  ASSERT_TRUE(adapter.ok());
  cover::apply_cover_inversions(covers, adapter.value(), device, rules);
  // pos gains invert with bounds [0,100], matching the min and max of the device's status_range.
  EXPECT_EQ(W(adapter->remaps()),
            R"({"ctl":{"keep":1,"alias":{"open":"close","close":"open"}},"pos":{"invert":true,"bounds":[0,100]}})");
}

// With an empty block the settings equal the rule pack defaults, including state_source "control".
TEST(CoverSettings, OfferedSwitchesAndTheirValues) {
  Value rules = J(kRules);
  auto p = plans();
  cover::Cover c = cover::build_cover(kovi::assembly::CoverEntry{0, "", std::nullopt, false}, p, rules, Value(), false);
  // value is the JSON text that setting_value gives, and offered is what offers_setting must
  // return.
  struct Case {
    const char* setting;
    bool offered;
    const char* value;
  } cases[] = {
      {"state_source", true, R"("control")"},  {"invert_position", true, "false"},
      {"invert_set_position", false, "null"},  {"invert_control", true, "false"},
      {"invert_reported_motion", true, "null"}, {"position_from_target", false, "null"},
      {"settle", true, "20"},
  };
  // invert_set_position and position_from_target are not offered for this cover, which has no setp
  // role. invert_reported_motion is offered but reads null, because no default sets it.
  for (const Case& k : cases) {
    EXPECT_EQ(cover::offers_setting(c, k.setting), k.offered) << k.setting;
    EXPECT_EQ(W(cover::setting_value(c, k.setting)), k.value) << k.setting;
  }
  // A state_source outside the known words reads back as null, and invert_reported_motion then
  // stops being offered, so offering that switch depends on the state source.
  c.settings.set("state_source", Value("sideways"));
  EXPECT_EQ(W(cover::setting_value(c, "state_source")), "null");
  EXPECT_FALSE(cover::offers_setting(c, "invert_reported_motion"));
}

// A new tracker takes the cover's DP codes, words and settings; a settle
// delay that is not a finite number would make a state that cannot be
// read back, so it becomes none.
TEST(NewMotion, TrackedBySourceWithTheCoversSettings) {
  Value rules = J(kRules);
  auto p = plans();
  cover::Cover c = cover::build_cover(kovi::assembly::CoverEntry{0, "g_", std::string("g"), false}, p, rules, Value(), false);
  struct Case {
    const char* source;
    bool tracked;
  } cases[] = {{nullptr, true}, {"control", true}, {"inferred", true}, {"none", false}, {"sideways", true}};
  for (const Case& k : cases) {
    if (k.source) c.settings.set("state_source", Value(k.source)); else c.settings.erase("state_source");
    EXPECT_EQ(cover::tracks_motion(c), k.tracked) << (k.source ? k.source : "unset");
  }
  // invert_reported_motion is given the non-boolean 1, which new_motion reads as true.
  c.settings.set("state_source", Value("control"));
  c.settings.set("invert_reported_motion", Value(1));
  // command is the ins code and position is the cur code. target_code is null because there is no
  // setp role, and the words come from the "curtain" map. The group comes from the entry, settle
  // 20 turns into 20.0, and the four tracking fields start empty.
  EXPECT_EQ(W(kovi::json::to_value(cover::new_motion(c, "g_cover_state", rules))),
            R"({"prop":"g_cover_state","group":"g","command":"ctl","target_code":null,"position":"pos",)"
            R"("words":{"open":"open","close":"close","stop":"stop"},"settle":20.0,"mode":"control",)"
            R"("invert_report":true,"state":null,"target":null,"by_word":false,"last":null})");

  // With neither a position role nor a state source set, nothing is tracked.
  c.cur.reset();
  c.settings.erase("state_source");
  EXPECT_FALSE(cover::tracks_motion(c));
  // Each non-finite settle text must give a settle of 0, and the motion must still read back
  // through read_record after to_value.
  for (const char* settle : {R"("inf")", R"("-infinity")", R"("nan")"}) {
    c.settings.set("settle", J(settle));
    const cover::Motion m = cover::new_motion(c, "s", rules);
    EXPECT_EQ(m.settle, 0.0) << settle;
    auto back = kovi::read_record<cover::Motion>(J(W(kovi::json::to_value(m))));
    EXPECT_TRUE(back.ok()) << settle;
  }
}

// One cover step: the motion before, the report, and what comes out.
struct StepCase {
  const char* name;
  const char* motion;  // fields that differ from the inferred base motion
  // JSON report mapping DP codes to values.
  const char* codes;
  // Codes this report changed; empty when the settle timer fires.
  std::vector<std::string_view> changed;
  // cover_step's active flag; when false, a position report stops a moving cover.
  bool active;
  // True when this step is the settle timer firing.
  bool settle;
  const char* props;
  // The delay is checked only when the instruction is Set.
  cover::SettleInstruction instruction;
  const char* after;  // state, target, by_word, last of the motion afterwards
};

// Runs one step on a base inferred motion with a settle of 10, overlaid with the case's fields.
// Returns the tracking fields that cover_step left behind.
std::string run(const StepCase& c) {
  Value m = J(R"({"prop":"state","group":null,"command":"ctl","target_code":"target","position":"pos",)"
              R"("words":{"open":"open","close":"close","stop":"stop"},"settle":10.0,"mode":"inferred",)"
              R"("invert_report":false,"state":null,"target":null,"by_word":false,"last":null})");
  // Only the fields the case names change. For example, {"settle":0} keeps the rest of the base.
  kovi::json::deep_merge(m, J(c.motion));
  cover::Motion motion = kovi::read_record<cover::Motion>(m).value();
  // cover_step updates the motion in place, which is what run reads back at the end.
  cover::CoverStepResult r = cover::cover_step(motion, J(c.codes), c.changed, c.active, c.settle);
  EXPECT_EQ(W(r.props), c.props) << c.name;
  EXPECT_EQ(r.settle, c.instruction) << c.name;
  // A Set instruction carries the motion's settle as its delay, here 10.
  if (r.settle == cover::SettleInstruction::Set) {
    EXPECT_EQ(r.delay, 10.0) << c.name;
  }
  Value v = kovi::json::to_value(motion);
  Value after = Value::object();
  for (const char* k : {"state", "target", "by_word", "last"}) after.set(k, v.get(k));
  return W(after);
}

TEST(CoverStep, InferredMotionFollowsWordsTargetsAndPositions) {
  using cover::SettleInstruction;
  // A traced example: the open word at pos 50 gives opening, target 100, by_word true, last 50 and
  // a Set timer. pos 100 then publishes open but leaves the motion stopped with no target. A
  // target of 30 below pos 70 closes without by_word. While opening by word, a fall from 60 to 55
  // turns the motion to closing with target 0. The timer stops a moving cover with no instruction.
  // An unknown word publishes nothing yet answers Set, and a settle of 0 never asks for a timer.
  const StepCase cases[] = {
      {"an open word starts opening towards 100", "{}", R"({"ctl":"open","pos":50})", {"ctl"}, true, false,
       R"({"state":"opening"})", SettleInstruction::Set, R"({"state":"opening","target":100.0,"by_word":true,"last":50.0})"},
      {"reaching 100 while opening is open", R"({"state":"opening","target":100,"by_word":true,"last":50})",
       R"({"pos":100})", {"pos"}, true, false, R"({"state":"open"})", SettleInstruction::Cancel,
       R"({"state":"stopped","target":null,"by_word":false,"last":100.0})"},
      {"a target below the position closes", "{}", R"({"target":30,"pos":70})", {"target"}, true, false,
       R"({"state":"closing"})", SettleInstruction::Set, R"({"state":"closing","target":30.0,"by_word":false,"last":70.0})"},
      {"reaching the target stops", R"({"state":"closing","target":30,"last":70})", R"({"pos":30})", {"pos"}, true,
       false, R"({"state":"stopped"})", SettleInstruction::Cancel,
       R"({"state":"stopped","target":null,"by_word":false,"last":30.0})"},
      {"a stop word at 0 publishes closed", R"({"state":"closing"})", R"({"ctl":"stop","pos":0})", {"ctl"}, true,
       false, R"({"state":"closed"})", SettleInstruction::Cancel,
       R"({"state":"stopped","target":null,"by_word":false,"last":0.0})"},
      {"a word move reversed by the positions turns", R"({"state":"opening","target":100,"by_word":true,"last":60})",
       R"({"pos":55})", {"pos"}, true, false, R"({"state":"closing"})", SettleInstruction::Set,
       R"({"state":"closing","target":0.0,"by_word":true,"last":55.0})"},
      {"a position report at rest stops", "{}", R"({"pos":40})", {"pos"}, true, false, R"({"state":"stopped"})",
       SettleInstruction::Cancel, R"({"state":"stopped","target":null,"by_word":false,"last":40.0})"},
      {"a passive position report stops an opening cover", R"({"state":"opening","target":100,"by_word":true})",
       R"({"pos":70})", {"pos"}, false, false, R"({"state":"stopped"})", SettleInstruction::Cancel,
       R"({"state":"stopped","target":null,"by_word":false,"last":70.0})"},
      {"an unknown word changes nothing", R"({"state":"opening","target":100})", R"({"ctl":"jog"})", {"ctl"}, true,
       false, "{}", SettleInstruction::Set, R"({"state":"opening","target":100.0,"by_word":false,"last":null})"},
      {"the settle timer stops a moving cover", R"({"state":"closing","target":0,"last":20})", R"({"pos":20})", {},
       false, true, R"({"state":"stopped"})", SettleInstruction::None,
       R"({"state":"stopped","target":null,"by_word":false,"last":20.0})"},
      {"at 100 the settle timer publishes open", R"({"state":"opening"})", R"({"pos":100})", {}, false, true,
       R"({"state":"open"})", SettleInstruction::None, R"({"state":"stopped","target":null,"by_word":false,"last":100.0})"},
      {"a cover at rest ignores the settle timer", R"({"state":"stopped"})", R"({"pos":20})", {}, false, true, "{}",
       SettleInstruction::None, R"({"state":"stopped","target":null,"by_word":false,"last":20.0})"},
      {"without a settle time no timer", R"({"settle":0})", R"({"ctl":"close","pos":50})", {"ctl"}, true, false,
       R"({"state":"closing"})", SettleInstruction::None, R"({"state":"closing","target":0.0,"by_word":true,"last":50.0})"},
  };
  for (const StepCase& c : cases) EXPECT_EQ(run(c), c.after) << c.name;
}

TEST(CoverStep, ControlAndNoneModesFollowTheDevice) {
  using cover::SettleInstruction;
  // In control mode a word sets the state directly, with no target or timer, and invert_report
  // turns open into closing. A position report while moving only updates last. A position report
  // at rest publishes closed at 0 and clears the whole motion. In none mode nothing is kept: every
  // position change publishes stopped, a non-numeric position publishes a null state, and other
  // codes publish nothing.
  const StepCase cases[] = {
      {"control: the open word opens", R"({"mode":"control"})", R"({"ctl":"open","pos":10})", {"ctl"}, true, false,
       R"({"state":"opening"})", SettleInstruction::None, R"({"state":"opening","target":null,"by_word":false,"last":10.0})"},
      {"control, inverted: the open word closes", R"({"mode":"control","invert_report":true})",
       R"({"ctl":"open","pos":10})", {"ctl"}, true, false, R"({"state":"closing"})", SettleInstruction::None,
       R"({"state":"closing","target":null,"by_word":false,"last":10.0})"},
      {"control: a position while moving keeps the state", R"({"mode":"control","state":"closing"})",
       R"({"pos":10})", {"pos"}, true, false, "{}", SettleInstruction::None,
       R"({"state":"closing","target":null,"by_word":false,"last":10.0})"},
      {"control: a position at rest resets", R"({"mode":"control","state":"stopped","last":5})", R"({"pos":0})",
       {"pos"}, true, false, R"({"state":"closed"})", SettleInstruction::None,
       R"({"state":null,"target":null,"by_word":false,"last":null})"},
      {"none: every position change shows the position", R"({"mode":"none","state":"opening"})", R"({"pos":60})",
       {"pos"}, true, false, R"({"state":"stopped"})", SettleInstruction::None,
       R"({"state":null,"target":null,"by_word":false,"last":null})"},
      {"none: no known position publishes null", R"({"mode":"none"})", R"({"pos":"x"})", {"pos"}, true, false,
       R"({"state":null})", SettleInstruction::None, R"({"state":null,"target":null,"by_word":false,"last":null})"},
      {"none: other codes change nothing", R"({"mode":"none"})", R"({"target":5})", {"target"}, true, false, "{}",
       SettleInstruction::None, R"({"state":null,"target":null,"by_word":false,"last":null})"},
  };
  // Neither mode here ever asks for a settle timer, so every expected instruction is None.
  for (const StepCase& c : cases) EXPECT_EQ(run(c), c.after) << c.name;
}

}  // namespace
