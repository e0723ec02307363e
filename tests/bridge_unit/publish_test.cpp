// What a step's outputs become on the broker, a device's retained topics,
// and the messages kept with a delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "publish.h"

namespace {

using namespace kovi::bridge;

// Renders each message as one line, "topic payload qN", with " r" added when it is retained, so
// that a whole batch compares as one string. An empty payload prints as <empty>, so a cleared
// retained topic still shows in the line.
std::string shown(const std::vector<Outgoing>& messages) {
  std::string out;
  for (const Outgoing& m : messages)
    out += m.topic + " " + (m.payload.empty() ? "<empty>" : m.payload) + " q" + std::to_string(m.qos) +
           (m.retain ? " r" : "") + "\n";
  return out;
}

// Each case feeds a JSON array of step outputs for device c1 through Publisher::step, then checks
// the rendered messages and how many warnings were added. The warnings field defaults to 0, so
// only the last case expects any.
TEST(Publish, OutputsBecomeMessages) {
  const Topics topics("kovi");
  const Publisher publisher(topics);
  struct Case {
    std::string outputs;
    std::string messages;
    std::size_t warnings = 0;
  };
  // Value outputs go to the device's property topic, retained at q1, with the value written as
  // JSON, so a string keeps its quotes. "available" also yields the availability topic as online
  // or offline. Absent clears the topic with an empty payload. Events and rejects are not
  // retained. send_message goes under the device/ branch, not the device's own level.
  const std::vector<Case> cases = {
      {R"([{"type":"value","prop":"position","value":80}])", "kovi/c1/position 80 q1 r\n"},
      {R"([{"type":"value","prop":"cover_state","value":"opening"}])", "kovi/c1/cover_state \"opening\" q1 r\n"},
      {R"([{"type":"value","prop":"rgb","value":{"h":1,"s":[0.5]}}])", "kovi/c1/rgb {\"h\":1,\"s\":[0.5]} q1 r\n"},
      {R"([{"type":"value","prop":"available","value":true}])",
       "kovi/c1/available true q1 r\nkovi/c1/availability online q1 r\n"},
      {R"([{"type":"value","prop":"available","value":false}])",
       "kovi/c1/available false q1 r\nkovi/c1/availability offline q1 r\n"},
      {R"([{"type":"absent","prop":"position"}])", "kovi/c1/position <empty> q1 r\n"},
      {R"([{"type":"event","prop":"button","kind":"double_click"}])",
       "kovi/c1/event/button {\"prop\":\"button\",\"kind\":\"double_click\"} q1\n"},
      {R"([{"type":"reject","prop":"energy","code":"read_only","reason":"energy"}])",
       "kovi/c1/reject {\"type\":\"reject\",\"prop\":\"energy\",\"code\":\"read_only\",\"reason\":\"energy\"} q1\n"},
      {R"([{"type":"send_message","channel":"set","json":{"dps":{"2":80}}}])",
       "kovi/device/c1/send {\"dps\":{\"2\":80}} q1\n"},
      {R"([{"type":"descriptor","desc":{"id":"x","props":{}}}])", "kovi/c1/descriptor {\"id\":\"x\",\"props\":{}} q1 r\n"},
      // Not messages: the device keeps them.
      {R"([{"type":"set_timer","name":"c0:settle","after":4.0},{"type":"cancel_timer","name":"c0:settle"},
           {"type":"settings_changed","block":{}}])",
       ""},
      // In order, as the step gave them.
      {R"([{"type":"value","prop":"cover_state","value":"opening"},{"type":"set_timer","name":"t","after":1},
           {"type":"value","prop":"target","value":80}])",
       "kovi/c1/cover_state \"opening\" q1 r\nkovi/c1/target 80 q1 r\n"},
      // A name that cannot be a topic level is skipped with a warning.
      {R"([{"type":"value","prop":"a/b","value":1},{"type":"value","prop":"error","value":2},
           {"type":"event","prop":"#","kind":"x"},{"type":"value","prop":"ok","value":3}])",
       "kovi/c1/ok 3 q1 r\n", 3},
  };
  for (const Case& c : cases) {
    // The trace prints the outputs of the failing case, since every case runs through these same
    // two checks.
    SCOPED_TRACE(c.outputs);
    // A fresh list for each case, so its size counts only the warnings of this one step.
    std::vector<std::string> warnings;
    EXPECT_EQ(shown(publisher.step("c1", kovi::json::read(c.outputs).value, warnings)), c.messages);
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

// The descriptor lists available, power and brightness, but the values hold only available and
// power. So retained publishes no brightness, while cleared empties every property the descriptor
// names.
TEST(Publish, TheRetainedTopicsComeFromTheState) {
  const Topics topics("kovi");
  const Publisher publisher(topics);
  const auto state = kovi::json::read(R"({"assembly":{"descriptor":{"id":"x","props":{"available":{},"power":{},
      "brightness":{}}}},"values":{"available":true,"power":false},"described":true})").value;
  // The descriptor comes first, then the values, with availability right after available.
  EXPECT_EQ(shown(publisher.retained("l1", state)),
            "kovi/l1/descriptor {\"id\":\"x\",\"props\":{\"available\":{},\"power\":{},\"brightness\":{}}} q1 r\n"
            "kovi/l1/available true q1 r\nkovi/l1/availability online q1 r\nkovi/l1/power false q1 r\n");
  // Not yet described: the hub has not seen the descriptor, nor is it shown now.
  auto undescribed = state;
  // A copy that differs only in the described flag, so a missing descriptor line comes from that
  // flag alone.
  undescribed.set("described", false);
  EXPECT_EQ(shown(publisher.retained("l1", undescribed)).find("descriptor"), std::string::npos);
  // Removal clears every property of the descriptor, the descriptor and the availability.
  EXPECT_EQ(shown(publisher.cleared("l1", state)),
            "kovi/l1/available <empty> q1 r\nkovi/l1/power <empty> q1 r\nkovi/l1/brightness <empty> q1 r\n"
            "kovi/l1/descriptor <empty> q1 r\nkovi/l1/availability <empty> q1 r\n");
}

// response wraps the correlation as given, null for a default Value, adds ok, and adds error only
// on failure. error echoes the input that failed with its message. Of these, only bridge_state is
// retained.
TEST(Publish, AnswersAndTheBridgesTopics) {
  const Topics topics("kovi");
  const Publisher publisher(topics);
  EXPECT_EQ(shown({publisher.response(kovi::json::read(R"({"n":1})").value, true, "")}),
            "kovi/bridge/response {\"correlation\":{\"n\":1},\"ok\":true} q1\n");
  EXPECT_EQ(shown({publisher.response(kovi::json::Value(), false, "no device x")}),
            "kovi/bridge/response {\"correlation\":null,\"ok\":false,\"error\":\"no device x\"} q1\n");
  EXPECT_EQ(shown({publisher.error("l1", kovi::json::read(R"({"type":"wave"})").value, "input: unknown variant")}),
            "kovi/l1/error {\"input\":{\"type\":\"wave\"},\"error\":\"input: unknown variant\"} q1\n");
  EXPECT_EQ(shown({publisher.bridge_state(true), publisher.bridge_state(false)}),
            "kovi/bridge/state online q1 r\nkovi/bridge/state offline q1 r\n");
}

// The list mixes an escaped control character in a payload, an empty payload, and a qos 0 message
// that is not retained. Comparing through shown checks topic, payload, qos and retain after the
// round trip.
TEST(Publish, MessagesAreKeptAsText) {
  const std::vector<Outgoing> messages = {{"kovi/a/b", "{\"x\":\"\\u0001\"}", 1, true},
                                          {"kovi/a/c", "", 1, true},
                                          {"kovi/bridge/stats", "{}", 0, false}};
  const std::string text = Publisher::to_text(messages);
  EXPECT_EQ(shown(Publisher::from_text(text)), shown(messages));
  // Text that is not JSON, or entries whose payload is not a string or that lack fields, give an
  // empty list.
  EXPECT_TRUE(Publisher::from_text("not json").empty());
  EXPECT_TRUE(Publisher::from_text(R"([["t",1,1,true],["t","p"]])").empty());
}

}  // namespace
