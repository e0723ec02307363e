// The request and session examples of the rule-pack reference
// (docs/rules.md) run through the C functions, in the order of the page and
// in one process (packs installed by an earlier example serve later ones):
// - each "json request" block is sent as written and the answer must be
//   the "json response" block that follows it;
// - each "json session" block ({"rules" or "rules_id", "device", "options",
//   "inputs": [{"at": seconds, "input": INPUT}, ...]}) creates a driver,
//   then hands it each input in turn; the "json outputs" block that follows
//   holds, per input, the step's outputs, or its error text when the step
//   failed (the driver then goes on from its state before that input).
// The expression examples run in tests/unit/rules_reference_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "abi_support.h"
#include "json/reader.h"
#include "json/writer.h"
#include "reference_doc.h"

namespace {

using kovi::json::Value;
namespace ref = kovi_test::reference;

using ref::at_line;

Value answer(const Value& request) {
  auto r = kovi::json::read(kovi_test::eval(kovi::json::to_json(request)));
  EXPECT_TRUE(r.ok());
  return std::move(r.value);
}

// What each input of the session gave.
Value run_session(const Value& session, int line) {
  Value create = Value::object();
  create.set("op", Value("create"));
  for (const char* key : {"rules", "rules_id"})
    if (const Value* v = session.find(key)) create.set(key, *v);
  create.set("device", session.get("device"));
  if (const Value* options = session.find("options")) create.set("options", *options);
  const Value created = answer(create);
  if (!created.get("ok").as_bool()) {
    ADD_FAILURE() << at_line(line) << "the session's driver was not created: " << kovi::json::to_json(created);
    return Value();
  }
  Value driver = created.get("value").get("driver");
  Value outputs = Value::array();
  for (const Value& step : session.get("inputs").items()) {
    Value handle = create;
    handle.set("op", Value("handle"));
    handle.erase("device");
    handle.erase("options");
    handle.set("driver", driver);
    handle.set("now", step.get("at"));
    handle.set("input", step.get("input"));
    const Value a = answer(handle);
    if (a.get("ok").as_bool()) {
      outputs.push_back(a.get("value").get("outputs"));
      driver = a.get("value").get("driver");
    } else {
      outputs.push_back(a.get("error"));
    }
  }
  return outputs;
}

TEST(RulesReference, EveryRequestAndSessionAnswersAsShown) {
  const std::string doc = ref::read_reference();
  ASSERT_FALSE(doc.empty()) << "docs/rules.md is missing";
  const std::vector<ref::Block> blocks = ref::blocks(doc);
  int requests = 0, sessions = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const ref::Block& b = blocks[i];
    if (b.kind == "response" || b.kind == "outputs") {
      ADD_FAILURE() << at_line(b.line) << "a " << b.kind << " block without the example it answers";
    } else if (b.kind == "request") {
      if (i + 1 >= blocks.size() || blocks[i + 1].kind != "response") {
        ADD_FAILURE() << at_line(b.line) << "a request without its response";
        continue;
      }
      const Value expected = ref::read_block(blocks[++i]);
      // Sent exactly as written.
      EXPECT_EQ(kovi_test::eval(b.text), kovi::json::to_json(expected)) << at_line(b.line) << b.text.substr(0, 300);
      ++requests;
    } else if (b.kind == "session") {
      if (i + 1 >= blocks.size() || blocks[i + 1].kind != "outputs") {
        ADD_FAILURE() << at_line(b.line) << "a session without its outputs";
        continue;
      }
      const Value expected = ref::read_block(blocks[++i]);
      EXPECT_EQ(kovi::json::to_json(run_session(ref::read_block(b), b.line)), kovi::json::to_json(expected))
          << at_line(b.line) << "session";
      ++sessions;
    }
  }
  // A reference read wrongly finds fewer.
  EXPECT_GE(requests, 40);
  EXPECT_GE(sessions, 5);
}

}  // namespace
