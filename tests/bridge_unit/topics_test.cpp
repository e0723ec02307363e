// The topic layout in both directions, the checks on names that go into
// topics, and the shard a device id falls in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shard.h"
#include "topics.h"

namespace {

using kovi::bridge::Inbound;
using kovi::bridge::Topics;

// One expectation for parse. The device and property are filled in even when a problem is
// reported, so a refused name still shows which parts it came from.
struct InboundCase {
  std::string topic;
  Inbound kind;
  std::string device;
  std::string property;
  std::string problem;  // a part of the expected problem; "" for none
};

// The base "home/kovi" spans two levels. A topic must match it level by level ("home/kovix" does
// not), then have exactly the levels of one of the known shapes: device/<id>/input,
// <id>/<prop>/set, or bridge/devices/add or remove.
TEST(Topics, InboundTopicsAreParsed) {
  const Topics topics("home/kovi");
  const std::vector<InboundCase> cases = {
      {"home/kovi/device/lamp1/input", Inbound::DeviceInput, "lamp1", "", ""},
      {"home/kovi/lamp1/power/set", Inbound::Command, "lamp1", "power", ""},
      {"home/kovi/bridge/devices/add", Inbound::AddDevice, "", "", ""},
      {"home/kovi/bridge/devices/remove", Inbound::RemoveDevice, "", "", ""},
      // Ids and names as they come: UTF-8 and spaces are fine.
      {"home/kovi/device/Küche Licht/input", Inbound::DeviceInput, "Küche Licht", "", ""},
      {"home/kovi/Küche/helligkeit/set", Inbound::Command, "Küche", "helligkeit", ""},
      // Not the bridge's.
      {"home/kovi", Inbound::Unknown, "", "", ""},
      {"home/kovi/", Inbound::Unknown, "", "", ""},
      {"home/kovix/device/lamp1/input", Inbound::Unknown, "", "", ""},
      {"other/device/lamp1/input", Inbound::Unknown, "", "", ""},
      {"home/kovi/device/lamp1/input/more", Inbound::Unknown, "", "", ""},
      {"home/kovi/device/lamp1", Inbound::Unknown, "", "", ""},
      {"home/kovi/lamp1/power", Inbound::Unknown, "", "", ""},
      {"home/kovi/lamp1/power/get", Inbound::Unknown, "", "", ""},
      {"home/kovi/bridge/devices/list", Inbound::Unknown, "", "", ""},
      {"home/kovi/lamp1/power/set/x", Inbound::Unknown, "", "", ""},
      // The right shape with a name that cannot be used.
      {"home/kovi/device//input", Inbound::DeviceInput, "", "", "empty"},
      {"home/kovi/device/bridge/input", Inbound::DeviceInput, "bridge", "", "reserved"},
      {"home/kovi/device/device/input", Inbound::DeviceInput, "device", "", "reserved"},
      {"home/kovi/bridge/state/set", Inbound::Command, "bridge", "state", "reserved"},
      {"home/kovi/lamp1/event/set", Inbound::Command, "lamp1", "event", "subtopics"},
      {"home/kovi/lamp1/availability/set", Inbound::Command, "lamp1", "availability", "subtopics"},
      {"home/kovi//power/set", Inbound::Command, "", "power", "empty"},
      {"home/kovi/lamp1//set", Inbound::Command, "lamp1", "", "empty"},
      {std::string("home/kovi/device/a\x01") + "b/input", Inbound::DeviceInput, "a\x01" "b", "", "control"},
      {"home/kovi/device/a\xff/input", Inbound::DeviceInput, "a\xff", "", "UTF-8"},
      {"home/kovi/device/" + std::string(129, 'x') + "/input", Inbound::DeviceInput, std::string(129, 'x'), "",
       "longer than 128"},
  };
  for (const InboundCase& c : cases) {
    SCOPED_TRACE(c.topic);
    // Every field is checked even for Unknown, where device and property must be empty.
    const auto in = topics.parse(c.topic);
    EXPECT_EQ(in.kind, c.kind);
    EXPECT_EQ(in.device, c.device);
    EXPECT_EQ(in.property, c.property);
    // With no problem expected, the problem must be exactly empty; otherwise it must contain the
    // given part.
    if (c.problem.empty())
      EXPECT_EQ(in.problem, "");
    else
      EXPECT_NE(in.problem.find(c.problem), std::string::npos) << in.problem;
  }
}

// With discovery, the hub's commands and its birth message are the
// bridge's too; without, they are nobody's.
TEST(Topics, HubTopicsComeWithDiscovery) {
  // The second argument is the discovery prefix. With it, <base>/<id>/hub/<prop>/set and
  // <prefix>/status are parsed as well.
  const Topics on("kovi", "discovery");
  const Topics off("kovi");
  const std::vector<InboundCase> cases = {
      {"kovi/lamp1/hub/power/set", Inbound::HubCommand, "lamp1", "power", ""},
      {"discovery/status", Inbound::HubStatus, "", "", ""},
      {"kovi/lamp1/hub/power", Inbound::Unknown, "", "", ""},
      {"kovi/lamp1/hub/power/set/x", Inbound::Unknown, "", "", ""},
      {"kovi/lamp1/other/power/set", Inbound::Unknown, "", "", ""},
      {"discovery/status/x", Inbound::Unknown, "", "", ""},
      {"kovi/bridge/hub/power/set", Inbound::HubCommand, "bridge", "power", "reserved"},
      {"kovi/lamp1/hub//set", Inbound::HubCommand, "lamp1", "", "empty"},
      {"kovi/lamp1/hub/a\xff/set", Inbound::HubCommand, "lamp1", "a\xff", "UTF-8"},
      // A property cannot be named hub: its command would be the hub's.
      {"kovi/lamp1/hub/set", Inbound::Command, "lamp1", "hub", "subtopics"},
  };
  for (const InboundCase& c : cases) {
    SCOPED_TRACE(c.topic);
    const auto in = on.parse(c.topic);
    EXPECT_EQ(in.kind, c.kind);
    EXPECT_EQ(in.device, c.device);
    EXPECT_EQ(in.property, c.property);
    if (c.problem.empty())
      EXPECT_EQ(in.problem, "");
    else
      EXPECT_NE(in.problem.find(c.problem), std::string::npos) << in.problem;
    // Each hub case is also parsed by the Topics without discovery, where it must come out
    // Unknown.
    if (c.kind == Inbound::HubCommand || c.kind == Inbound::HubStatus) {
      EXPECT_EQ(off.parse(c.topic).kind, Inbound::Unknown);
    }
  }
  // Hub topics put hub between device and property, and the command adds /set.
  EXPECT_EQ(on.hub_state("lamp1", "power"), "kovi/lamp1/hub/power");
  EXPECT_EQ(on.hub_command("lamp1", "power"), "kovi/lamp1/hub/power/set");
  const auto subscribed = on.subscriptions();
  EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), "kovi/+/hub/+/set"), subscribed.end());
  EXPECT_NE(std::find(subscribed.begin(), subscribed.end(), "discovery/status"), subscribed.end());
  // Without discovery only the four base subscriptions remain, the same ones listed below.
  EXPECT_EQ(off.subscriptions().size(), 4u);
}

// Every topic the bridge writes for a device reads back as that device's
// (the commands), and the layout is the documented one.
TEST(Topics, OutboundTopicsFollowTheLayout) {
  const Topics topics("kovi");
  struct Case {
    std::string made;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {topics.device_input("lamp1"), "kovi/device/lamp1/input"},
      {topics.device_send("lamp1"), "kovi/device/lamp1/send"},
      {topics.value("lamp1", "power"), "kovi/lamp1/power"},
      {topics.command("lamp1", "power"), "kovi/lamp1/power/set"},
      {topics.event("btn", "button"), "kovi/btn/event/button"},
      {topics.reject("lamp1"), "kovi/lamp1/reject"},
      {topics.descriptor("lamp1"), "kovi/lamp1/descriptor"},
      {topics.availability("lamp1"), "kovi/lamp1/availability"},
      {topics.error("lamp1"), "kovi/lamp1/error"},
      {topics.bridge_state(), "kovi/bridge/state"},
      {topics.bridge_add(), "kovi/bridge/devices/add"},
      {topics.bridge_remove(), "kovi/bridge/devices/remove"},
      {topics.bridge_response(), "kovi/bridge/response"},
      {topics.bridge_stats(), "kovi/bridge/stats"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);

  // Ids with UTF-8, a space and punctuation go through command() and device_input() and parse back
  // unchanged, with no problem.
  for (const std::string id : {"lamp1", "Küche", "a b", "x.y-z_1"}) {
    SCOPED_TRACE(id);
    auto command = topics.parse(topics.command(id, "brightness"));
    EXPECT_EQ(command.kind, Inbound::Command);
    EXPECT_EQ(command.device, id);
    EXPECT_EQ(command.property, "brightness");
    auto input = topics.parse(topics.device_input(id));
    EXPECT_EQ(input.kind, Inbound::DeviceInput);
    EXPECT_EQ(input.device, id);
    EXPECT_EQ(input.problem, "");
  }
  // Each + matches exactly one level, so one pattern covers every device's input and every
  // property's set. The order is the one subscriptions() returns.
  const std::vector<std::string> subscriptions = {"kovi/device/+/input", "kovi/+/+/set", "kovi/bridge/devices/add",
                                                  "kovi/bridge/devices/remove"};
  EXPECT_EQ(topics.subscriptions(), subscriptions);
}

// id_problem and property_problem share the checks for empty, more than 128 x's, wildcards, '/',
// control characters (including DEL and C1) and malformed UTF-8. Ids alone refuse the reserved
// bridge and device, matched case-sensitively, so Bridge passes. Properties alone refuse names
// used as device subtopics.
TEST(Topics, HostileNamesAreRefused) {
  struct Case {
    std::string name;
    std::string id_problem;    // a part; "" when the id is fine
    std::string prop_problem;  // likewise for a property name
  };
  const std::vector<Case> cases = {
      {"lamp1", "", ""},
      {std::string(128, 'x'), "", ""},
      {std::string(64, '\xc3') + std::string(), "UTF-8", "UTF-8"},
      {"\xc3\xa9t\xc3\xa9", "", ""},                           // été
      {"\xf0\x9f\x92\xa1", "", ""},                            // a four-byte character
      {"", "empty", "empty"},
      {std::string(129, 'x'), "longer than 128", "longer than 128"},
      {"a+b", "wildcard", "wildcard"},
      {"a#", "wildcard", "wildcard"},
      {"+", "wildcard", "wildcard"},
      {"a/b", "holds a /", "holds a /"},
      {"a\nb", "control", "control"},
      {std::string("a\0b", 3), "control", "control"},
      {"a\x7f", "control", "control"},
      {"a\xc2\x85", "control", "control"},                     // U+0085, a C1 control
      {"\xc0\xaf", "UTF-8", "UTF-8"},                          // an overlong /
      {"\xed\xa0\x80", "UTF-8", "UTF-8"},                      // a surrogate
      {"\xf4\x90\x80\x80", "UTF-8", "UTF-8"},                  // above U+10FFFF
      {"\xe2\x82", "UTF-8", "UTF-8"},                          // cut short
      {"bridge", "reserved", ""},
      {"device", "reserved", ""},
      {"Bridge", "", ""},
      {"event", "", "subtopics"},
      {"reject", "", "subtopics"},
      {"descriptor", "", "subtopics"},
      {"error", "", "subtopics"},
      {"availability", "", "subtopics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both checks run on every name, so each row states how an id and a property name differ.
    const std::string id = kovi::bridge::id_problem(c.name);
    const std::string prop = kovi::bridge::property_problem(c.name);
    if (c.id_problem.empty())
      EXPECT_EQ(id, "");
    else
      EXPECT_NE(id.find(c.id_problem), std::string::npos) << id;
    if (c.prop_problem.empty())
      EXPECT_EQ(prop, "");
    else
      EXPECT_NE(prop.find(c.prop_problem), std::string::npos) << prop;
  }
}

// A base may have several levels, but none may be empty, whether leading, trailing or doubled. A
// wildcard or control character anywhere is refused, and so is $SYS.
TEST(Topics, BaseTopicIsChecked) {
  struct Case {
    std::string base;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"kovi", ""},         {"home/kovi", ""}, {"a/b/c", ""},           {"", "empty"},
      {"$SYS", "$"},        {"/kovi", "empty"}, {"kovi/", "empty"},     {"a//b", "empty"},
      {"kovi/#", "wildcard"}, {"k+", "wildcard"}, {"a\tb", "control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string problem = kovi::bridge::base_problem(c.base);
    if (c.problem.empty())
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

TEST(Shard, TheHashIsFnv1a64) {
  // The published FNV-1a 64 test vectors: the shard of an id is the same
  // for every instance, on every machine.
  EXPECT_EQ(kovi::bridge::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(kovi::bridge::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(kovi::bridge::fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(Shard, EveryIdHasExactlyOneShard) {
  for (std::uint32_t n : {1u, 2u, 3u, 7u}) {
    for (const std::string id : {"lamp1", "plug-2", "Küche", "x"}) {
      int serving = 0;
      // Summing serves over every index catches both an id served by no shard and one served by
      // two.
      for (std::uint32_t i = 0; i < n; ++i) serving += kovi::bridge::Shard{i, n}.serves(id) ? 1 : 0;
      EXPECT_EQ(serving, 1) << id << " in " << n;
      // of(), called on shard 0 of n, gives an index whose shard serves the id.
      EXPECT_TRUE((kovi::bridge::Shard{kovi::bridge::Shard{0, n}.of(id), n}.serves(id)));
    }
  }
}

TEST(Shard, TheOptionIsRead) {
  struct Case {
    std::string text;
    bool ok;
    std::uint32_t index, count;
  };
  // The option reads "index/count". Both must be plain non-negative integers with nothing after
  // them, the count must be non-zero, and the index must be below the count. A count of 5000 is
  // refused.
  const std::vector<Case> cases = {
      {"0/1", true, 0, 1}, {"1/4", true, 1, 4},   {"3/4", true, 3, 4},  {"4/4", false, 0, 0},
      {"0/0", false, 0, 0}, {"1", false, 0, 0},   {"a/2", false, 0, 0}, {"1/2x", false, 0, 0},
      {"-1/2", false, 0, 0}, {"/2", false, 0, 0}, {"0/5000", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto shard = kovi::bridge::parse_shard(c.text, error);
    ASSERT_EQ(shard.has_value(), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(shard->index, c.index);
      EXPECT_EQ(shard->count, c.count);
    } else {
      // Every refusal names the --shard option, so the user knows which flag to correct.
      EXPECT_NE(error.find("--shard"), std::string::npos);
    }
  }
}

}  // namespace
