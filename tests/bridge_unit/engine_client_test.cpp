// The engine as the bridge uses it: requests through kovi/engine.h, a
// step's answer split into the state's text and its outputs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine_client.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

namespace engine = kovi::bridge::engine;

// Paths are relative to KOVI_SOURCE_DIR. A file that cannot be opened yields an empty string
// rather than a failure here.
std::string file(const std::string& path) {
  std::ifstream in(std::string(KOVI_SOURCE_DIR) + "/" + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// split_step_answer takes the engine's ok/value envelope and returns the driver member as raw text
// alongside the parsed outputs. "outputs" inside the state, inside one of its strings or inside an
// output must not confuse the split. ok:false, a missing outputs member, malformed outputs and an
// empty answer all fail.
TEST(EngineClient, AStepAnswerIsSplitFromTheEnd) {
  struct Case {
    std::string answer;
    bool ok;
    std::string state;
    std::string outputs;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"value":{"driver":{"seq":1},"outputs":[]}})", true, R"({"seq":1})", "[]"},
      // "outputs" inside the state, as a member and inside a string.
      {R"({"ok":true,"value":{"driver":{"outputs":[1],"s":",\"outputs\":[2]}}"},"outputs":[{"type":"value"}]}})",
       true, R"({"outputs":[1],"s":",\"outputs\":[2]}}"})", R"([{"type":"value"}])"},
      // An output holding a member "outputs".
      {R"({"ok":true,"value":{"driver":{},"outputs":[{"json":{"x":1,"outputs":[3]}}]}})", true, "{}",
       R"([{"json":{"x":1,"outputs":[3]}}])"},
      {R"({"ok":false,"error":"driver: missing field"})", false, "", ""},
      {R"({"ok":true,"value":{"driver":{}}})", false, "", ""},
      {R"({"ok":true,"value":{"driver":{},"outputs":[}})", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string state;
    kovi::json::Value outputs;
    // ASSERT stops the test if the verdict is wrong, so the later checks never read a half-filled
    // state.
    ASSERT_EQ(engine::split_step_answer(c.answer, state, outputs), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(kovi::json::to_json(outputs), c.outputs);
  }
}

// Create, step, a failing step, carry: through the engine itself.
TEST(EngineClient, ADriverLivesThroughTheEngine) {
  std::string error;
  kovi::json::Value rules;
  // The pack is merged and installed under a name; create and handle then refer to it only by that
  // name.
  ASSERT_TRUE(engine::merge_rules({kovi::json::read(file("examples/rules/lamp_pack.json")).value}, rules, error))
      << error;
  ASSERT_TRUE(engine::install_rules("bridge-test-lamp", rules, error)) << error;
  const std::string device = file("examples/devices/desk_lamp.json");
  std::string state;
  ASSERT_TRUE(engine::create("bridge-test-lamp", device, "{}", state, error)) << error;
  EXPECT_EQ(state.front(), '{');
  EXPECT_TRUE(kovi::json::read(state).ok());

  // handle takes the pack name, the state text, a time and an input, and returns ok, the next
  // state, the outputs and an error. A connected input makes a descriptor its first output.
  auto step = engine::handle("bridge-test-lamp", state, 1000.5, R"({"type":"connected"})");
  ASSERT_TRUE(step.ok) << step.error;
  EXPECT_EQ(step.outputs[0].get("type").as_string(), "descriptor");
  // The raw state message becomes value outputs for available, power and brightness, in that
  // order.
  step = engine::handle("bridge-test-lamp", step.state, 1001,
                        R"({"type":"message","channel":"state","json":{"1":true,"2":500}})");
  ASSERT_TRUE(step.ok) << step.error;
  EXPECT_EQ(kovi::json::to_json(step.outputs),
            R"([{"type":"value","prop":"available","value":true},{"type":"value","prop":"power","value":true},)"
            R"({"type":"value","prop":"brightness","value":50}])");
  // The state after one message is kept so carry can move it into a freshly created driver.
  const std::string known = step.state;

  // An unknown input variant and an unknown pack name both fail the step.
  auto failed = engine::handle("bridge-test-lamp", known, 1002, R"({"type":"wave"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find("input: unknown variant `wave`"), std::string::npos) << failed.error;
  failed = engine::handle("no-such-pack", known, 1002, R"({"type":"connected"})");
  EXPECT_FALSE(failed.ok);

  std::string fresh, carried;
  ASSERT_TRUE(engine::create("bridge-test-lamp", device, "{}", fresh, error)) << error;
  // Carrying the kept state into a fresh one preserves seq 1. A bare "{}" cannot be carried and
  // sets an error.
  ASSERT_TRUE(engine::carry(fresh, known, carried, error)) << error;
  EXPECT_EQ(kovi::json::read(carried).value.get("seq").as_uint(), 1u);
  EXPECT_FALSE(engine::carry(fresh, "{}", carried, error));
  EXPECT_NE(error, "");

  // A device without an id is refused with this exact message.
  EXPECT_FALSE(engine::create("bridge-test-lamp", R"({"name":"no id"})", "{}", state, error));
  EXPECT_EQ(error, "device needs id");
  EXPECT_FALSE(engine::install_rules("bridge-test-bad", kovi::json::read(R"({"version":1})").value, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // Removes the installed pack once the checks are done.
  engine::remove_rules("bridge-test-lamp");
}

}  // namespace
