// Hub discovery: the mapping from a descriptor's properties to the hub's
// components and their keys, lights and covers as one entity, what a
// descriptor change clears, and the hub's command payloads as the driver's
// commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery.h"
#include "hub_commands.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using namespace kovi::bridge;
namespace json = kovi::json;

// A parse failure is reported together with the text, but the test carries on with whatever value
// read returned.
json::Value parsed(std::string_view text) {
  json::ReadResult r = json::read(text);
  EXPECT_TRUE(r.ok()) << r.error << ": " << text;
  return std::move(r.value);
}

// Every descriptor carries an "available" binary property, fixed identifiers, a label, a vendor
// and a model. props is spliced into the props object after "available". more is appended as
// further top-level members, so it must start with a comma.
json::Value descriptor(std::string_view props, std::string_view more = "") {
  return parsed(R"({"id":"x","props":{"available":{"type":"binary","role":"available"},)" + std::string(props) +
                R"(},"identifiers":{"kovi_id":"x","kovi_product_id":"p1"},"label":"Lamp","vendor":"Acme","model":"Q1")" +
                std::string(more) + "}");
}

TEST(Discovery, EachPropertyTypeHasItsComponentAndKeys) {
  // A base prefix "kovi" and a second prefix "ha". The expected topics use the base prefix for
  // state and commands (kovi/d1/hub/...) and the second prefix for configs.
  const Topics topics("kovi", "ha");
  const Discovery discovery(topics);
  struct Case {
    std::string record;
    std::string component;
    std::string keys;  // the config's members beyond the common ones, as JSON
  };
  // The state and command topics of property p on device d1, which the expected key sets below are
  // built from.
  const std::string st = R"("state_topic":"kovi/d1/hub/p")", ct = R"("command_topic":"kovi/d1/hub/p/set")";
  const std::vector<Case> cases = {
      {R"({"type":"binary","rw":true})", "switch", "{" + ct + "," + st + "}"},
      {R"({"type":"binary","class":"door"})", "binary_sensor", "{" + st + R"(,"device_class":"door"})"},
      {R"({"type":"number","rw":true,"min":1,"max":1440,"step":0.5,"unit":"min"})", "number",
       "{" + ct + "," + st + R"(,"min":1,"max":1440,"step":0.5,"unit_of_measurement":"min"})"},
      {R"({"type":"number","unit":"W","class":"power","series":"gauge"})", "sensor",
       "{" + st + R"(,"unit_of_measurement":"W","device_class":"power","state_class":"measurement"})"},
      {R"({"type":"number","unit":"kWh","series":"counter"})", "sensor",
       "{" + st + R"(,"unit_of_measurement":"kWh","state_class":"total_increasing"})"},
      {R"({"type":"number"})", "sensor", "{" + st + "}"},
      {R"({"type":"select","rw":true,"options":["a","b"]})", "select", "{" + ct + "," + st + R"(,"options":["a","b"]})"},
      {R"({"type":"select","options":["a","b"]})", "sensor", "{" + st + R"(,"device_class":"enum","options":["a","b"]})"},
      {R"({"type":"text","rw":true})", "text", "{" + ct + "," + st + "}"},
      {R"({"type":"text"})", "sensor", "{" + st + "}"},
      {R"({"type":"event","options":["single","double"]})", "event", "{" + st + R"(,"event_types":["single","double"]})"},
      {R"({"type":"trigger"})", "button", "{" + ct + "}"},
      // Writable means "rw": true, nothing else.
      {R"({"type":"binary","rw":1})", "binary_sensor", "{" + st + "}"},
      // A type the table lacks: a plain sensor, never dropped.
      {R"({"type":"colour","unit":"K"})", "sensor", "{" + st + R"(,"unit_of_measurement":"K"})"},
      {R"({"unit":"K"})", "sensor", "{" + st + R"(,"unit_of_measurement":"K"})"},
  };
  // Members every config carries. They are stripped so each case compares only the keys its type
  // adds, in the order the config holds them.
  const std::vector<std::string_view> common = {"name",   "unique_id",    "object_id",         "device",
                                                "origin", "availability", "availability_mode", "entity_category"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    std::vector<std::string> notes;
    // Exactly one entity is expected even though the descriptor also holds "available", so that
    // property yields no entity.
    const auto entities = discovery.entities("d1", descriptor(R"("p":)" + c.record), notes);
    ASSERT_EQ(entities.size(), 1u);
    EXPECT_EQ(entities[0].component, c.component);
    json::Value keys = json::Value::object();
    // Members keep their order, so each expected string also fixes key order, for example
    // command_topic before state_topic.
    for (const json::Member& m : entities[0].config.members())
      if (std::find(common.begin(), common.end(), m.key()) == common.end()) keys.append(m.key(), m.value);
    EXPECT_EQ(json::to_json(keys), c.keys);
    // Exactly one note is expected for the record with an unknown type ("colour") and for the one
    // with no type at all; every mapped type adds none.
    const bool mapped = c.record.find("colour") == std::string::npos && c.record.find("type") != std::string::npos;
    EXPECT_EQ(notes.size(), mapped ? 0u : 1u);
  }
}

TEST(Discovery, TheCommonKeysNameTheDeviceAndItsAvailability) {
  const Topics topics("home/kovi", "ha");
  const Discovery discovery(topics);
  std::vector<std::string> notes;
  const auto entities = discovery.entities(
      "Küche 1", descriptor(R"("p":{"type":"binary","rw":true,"label":"Power","category":"config"},
                              "q":{"type":"number","category":"primary"},"a/b":{"type":"number"},"error":{"type":"number"})"),
      notes);
  // Of p, q, a/b and error, only p and q become entities. a/b contains a slash, and error is
  // dropped as well.
  ASSERT_EQ(entities.size(), 2u) << "names that cannot be topic levels are never published, so never announced";
  const json::Value& c = entities[0].config;
  // Node ids keep to [a-zA-Z0-9_-], one to one.
  const std::string node = discovery.node_id("Küche 1");
  EXPECT_EQ(node.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"), std::string::npos);
  EXPECT_NE(node, discovery.node_id("Küche_1"));
  // unique_id is the node id, a dot and the property key.
  EXPECT_EQ(c.get("unique_id").as_string(), node + ".p");
  EXPECT_EQ(discovery.config_topic("switch", "Küche 1", "p"), "ha/switch/" + node + "/p/config");
  EXPECT_EQ(json::to_json(c.get("name")), R"("Power")");
  // The device block takes the node id and "kovi_id:" plus the identifier, then label, vendor and
  // model. via_device is hub_name of the base prefix followed by "_bridge".
  EXPECT_EQ(json::to_json(c.get("device")),
            R"({"identifiers":[")" + node + R"(","kovi_id:x"],"name":"Lamp","manufacturer":"Acme","model":"Q1","via_device":")" +
                hub_name("home/kovi") + R"(_bridge"})");
  // Two availability topics: the bridge's state under the base prefix, and the device's own
  // availability under its raw name (space and umlaut kept), not under its node id.
  EXPECT_EQ(json::to_json(c.get("availability")),
            R"([{"topic":"home/kovi/bridge/state","payload_available":"online","payload_not_available":"offline"},)"
            R"({"topic":"home/kovi/Küche 1/availability","payload_available":"online","payload_not_available":"offline"}])");
  EXPECT_EQ(c.get("entity_category").as_string(), "config");
  // "primary" is not one of the accepted categories, so q's config has no entity_category at all.
  EXPECT_EQ(entities[1].config.find("entity_category"), nullptr) << "only config and diagnostic are categories";
  // Without a label, the name falls back to the property key.
  EXPECT_EQ(json::to_json(entities[1].config.get("name")), R"("q")") << "no label: the property's name";
}

TEST(Discovery, LightsAndCoversAreOneEntity) {
  const Topics topics("kovi", "ha");
  const Discovery discovery(topics);
  struct Case {
    std::string props;
    std::string more;
    std::vector<std::string> entities;  // component/key
    std::string keys;                   // members of the composite's config
  };
  // First case: the light takes power's key. brightness, colour_temperature and colour fold into
  // it, while mode stays a separate select. The mireds come from 1000000 over the Kelvin bounds:
  // 6500 gives 153.8, rounded to 154, and 2700 gives 370.4, rounded to 370. The brightness maximum
  // of 1000 becomes the scale.
  const std::vector<Case> cases = {
      {R"("power":{"type":"binary","rw":true},"brightness":{"type":"number","rw":true,"min":1,"max":1000},
          "colour_temperature":{"type":"number","rw":true,"min":2700,"max":6500},"colour":{"type":"text","rw":true},
          "mode":{"type":"select","rw":true,"options":["white","colour"]})",
       R"(,"kind":"light")",
       {"light/power", "select/mode"},
       R"({"min_mireds":154,"max_mireds":370,"brightness":true,"brightness_scale":1000,"supported_color_modes":["color_temp","rgb"]})"},
      {R"("power":{"type":"binary","rw":true})", R"(,"kind":"light")", {"light/power"},
       R"({"supported_color_modes":["onoff"]})"},
      // Bounds that are no colour temperature give the hub none.
      {R"("power":{"type":"binary","rw":true},"colour_temperature":{"type":"number","rw":true,"min":1e-300,"max":1e-300})",
       R"(,"kind":"light")", {"light/power"}, R"({"supported_color_modes":["color_temp"]})"},
      // Not a light without a writable on/off: its parts stand alone.
      {R"("power":{"type":"binary"},"brightness":{"type":"number","rw":true})", R"(,"kind":"light")",
       {"binary_sensor/power", "number/brightness"}, ""},
      {R"("position":{"type":"number"},"target":{"type":"number","rw":true,"min":0,"max":100},
          "control":{"type":"select","rw":true,"options":["open","stop","close"]},
          "cover_state":{"type":"select","options":["open","closed"]})",
       R"(,"kind":"cover","class":"blind")",
       {"cover/cover_state"},
       R"({"command_topic":"kovi/d1/hub/cover_state/set","position_topic":"kovi/d1/hub/position","set_position_topic":"kovi/d1/hub/target/set","device_class":"blind","payload_open":"OPEN","payload_close":"CLOSE","payload_stop":"STOP"})"},
      // Without a motor command: open and close, no stop.
      {R"("target":{"type":"number","rw":true},"cover_state":{"type":"select","options":["open"]})",
       R"(,"kind":"cover")",
       {"cover/cover_state"},
       R"({"command_topic":"kovi/d1/hub/cover_state/set","set_position_topic":"kovi/d1/hub/target/set","payload_open":"OPEN","payload_close":"CLOSE"})"},
      // A group's light, by its prefix, beside the main one.
      {R"("power":{"type":"binary","rw":true},"accent_power":{"type":"binary","rw":true,"group":"accent"})",
       R"(,"kind":"light","groups":{"accent":{"kind":"light"}})",
       {"light/power", "light/accent_power"},
       R"({"supported_color_modes":["onoff"]})"},
  };
  // Each case lists the component and key of every entity, in order, then checks the first
  // entity's composite-specific keys.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    std::vector<std::string> notes;
    const auto entities = discovery.entities("d1", descriptor(c.props, c.more), notes);
    std::vector<std::string> got;
    for (const HubEntity& e : entities) got.push_back(e.component + "/" + e.key);
    EXPECT_EQ(got, c.entities);
    // An empty key set marks a descriptor whose parts stand alone, so there is no composite config
    // to inspect.
    if (c.keys.empty()) continue;
    json::Value keys = json::Value::object();
    for (const json::Member& m : entities[0].config.members()) {
      const std::string_view k = m.key();
      // Picks only the composite's own members. For covers this includes every topic key except
      // state_topic, because the cover's command and position topics point at other properties.
      if (k == "min_mireds" || k == "max_mireds" || k == "brightness" || k == "brightness_scale" ||
          k == "supported_color_modes" || k.find("payload") == 0 || k == "device_class" ||
          (k.find("topic") != std::string_view::npos && k != "state_topic" && entities[0].component == "cover"))
        keys.append(k, m.value);
    }
    EXPECT_EQ(json::to_json(keys), c.keys);
    // The composite's main entity has a null name, so it shows under the device's name.
    EXPECT_TRUE(entities[0].config.get("name").is_null() || entities[0].key == "accent_power");
  }
}

// step takes the device name, a HubView carried from call to call, and an array of driver outputs,
// and returns the retained messages those outputs call for.
TEST(Discovery, StepsFollowTheDescriptorAndTheValues) {
  const Topics topics("kovi", "ha");
  const Discovery discovery(topics);
  HubView view;
  std::vector<std::string> notes;
  // One line per message: the topic, the first 12 characters of the payload or <empty>, and r when
  // retained.
  auto shown = [](const std::vector<Outgoing>& messages) {
    std::string out;
    for (const Outgoing& m : messages)
      out += m.topic + " " + (m.payload.empty() ? "<empty>" : m.payload.substr(0, 12)) + (m.retain ? " r" : "") + "\n";
    return out;
  };
  const std::string light = R"({"type":"descriptor","desc":)" +
                            json::to_json(descriptor(R"("power":{"type":"binary","rw":true},
                               "brightness":{"type":"number","rw":true,"max":100},"mode":{"type":"select","rw":true,"options":["a"]})",
                                                     R"(,"kind":"light")")) +
                            "}";
  // Configs come before states. Brightness folds into the light and gets no config, "available"
  // gets none, and the event for unknown prop x produces nothing. The light's JSON state is
  // published on power's state topic.
  EXPECT_EQ(shown(discovery.step("d1", view,
                                 parsed("[" + light + R"(,{"type":"value","prop":"power","value":true},
                                        {"type":"value","prop":"mode","value":"a"},{"type":"event","prop":"x","kind":"y"}])"),
                                 notes)),
            "ha/light/kovi_d1/power/config {\"name\":null r\n"
            "ha/select/kovi_d1/mode/config {\"name\":\"mod r\n"
            "kovi/d1/hub/power {\"state\":\"ON r\n"
            "kovi/d1/hub/mode a r\n");
  // A value: the states made of it, nothing else.
  EXPECT_EQ(shown(discovery.step("d1", view, parsed(R"([{"type":"value","prop":"brightness","value":40}])"), notes)),
            "kovi/d1/hub/power {\"state\":\"ON r\n");
  // A new descriptor without the light's brightness and mode: the mode's
  // config is cleared, with its state, before the new configs; the light
  // stays in place (same unique_id).
  const std::string smaller = R"({"type":"descriptor","desc":)" +
                              json::to_json(descriptor(R"("power":{"type":"binary","rw":true})", R"(,"kind":"light")")) + "}";
  // The view remembers what was announced. The mode's config and state are emptied first, then the
  // light is announced again. Its state still reads ON from the power value held in the view.
  EXPECT_EQ(shown(discovery.step("d1", view, parsed("[" + smaller + "]"), notes)),
            "ha/select/kovi_d1/mode/config <empty> r\n"
            "kovi/d1/hub/mode <empty> r\n"
            "ha/light/kovi_d1/power/config {\"name\":null r\n"
            "kovi/d1/hub/power {\"state\":\"ON r\n");
  // Without the kind, the light is a switch: the light's config goes.
  const std::string plain = R"({"type":"descriptor","desc":)" +
                            json::to_json(descriptor(R"("power":{"type":"binary","rw":true})")) + "}";
  // The config topic includes the component, so going from light to switch empties the light's
  // config and announces a switch. The absent value then empties power's state.
  EXPECT_EQ(shown(discovery.step("d1", view, parsed("[" + plain + R"(,{"type":"absent","prop":"power"}])"), notes)),
            "ha/light/kovi_d1/power/config <empty> r\n"
            "kovi/d1/hub/power <empty> r\n"
            "ha/switch/kovi_d1/power/config {\"name\":\"pow r\n"
            "kovi/d1/hub/power <empty> r\n");
  // Removed: every config and state emptied.
  EXPECT_EQ(shown(discovery.cleared("d1", view)), "ha/switch/kovi_d1/power/config <empty> r\nkovi/d1/hub/power <empty> r\n");
  // Off: nothing at all.
  const Topics no_hub("kovi");
  HubView other;
  EXPECT_TRUE(Discovery(no_hub).step("d1", other, parsed("[" + light + "]"), notes).empty());
}

TEST(Discovery, TheLightsStateIsTheHubsJson) {
  const Topics topics("kovi", "ha");
  const Discovery discovery(topics);
  HubView view;
  std::vector<std::string> notes;
  const std::string d = R"({"type":"descriptor","desc":)" +
                        json::to_json(descriptor(R"("power":{"type":"binary","rw":true},"brightness":{"type":"number","rw":true},
                            "colour_temperature":{"type":"number","rw":true,"min":2700,"max":6500},"colour":{"type":"text","rw":true},
                            "mode":{"type":"select","rw":true,"options":["white","colour"]})",
                                                 R"(,"kind":"light")")) +
                        "}";
  // The view is captured by reference, so the values accumulate across calls. Only the message on
  // power's state topic is returned.
  auto state = [&](std::string_view values) {
    for (const Outgoing& m : discovery.step("d1", view, parsed("[" + std::string(values) + "]"), notes))
      if (m.topic == "kovi/d1/hub/power") return m.payload;
    return std::string("<none>");
  };
  state(d);
  // Mode "white" selects color_temp. 4000 K becomes 1000000 / 4000 = 250 mireds.
  EXPECT_EQ(state(R"({"type":"value","prop":"power","value":true},{"type":"value","prop":"mode","value":"white"},
                     {"type":"value","prop":"colour_temperature","value":4000},{"type":"value","prop":"brightness","value":80})"),
            R"({"state":"ON","brightness":80,"color_mode":"color_temp","color_temp":250})");
  // Mode "colour" switches to rgb. #ff8000 is split into the channels 255, 128 and 0, and the last
  // temperature is kept.
  EXPECT_EQ(state(R"({"type":"value","prop":"mode","value":"colour"},{"type":"value","prop":"colour","value":"#ff8000"})"),
            R"({"state":"ON","brightness":80,"color_mode":"rgb","color":{"r":255,"g":128,"b":0},"color_temp":250})");
  // A colour that is not six hex digits drops the color member but keeps the mode.
  EXPECT_EQ(state(R"({"type":"value","prop":"colour","value":"#-1+2+3"})"),
            R"({"state":"ON","brightness":80,"color_mode":"rgb","color_temp":250})");
  // "red" is not hex either, so there is still no color. Power false gives OFF while brightness
  // stays.
  EXPECT_EQ(state(R"({"type":"value","prop":"power","value":false},{"type":"value","prop":"colour","value":"red"})"),
            R"({"state":"OFF","brightness":80,"color_mode":"rgb","color_temp":250})");
  // A temperature no light has is left out rather than overflowing.
  EXPECT_EQ(state(R"({"type":"value","prop":"colour_temperature","value":1e-300})"),
            R"({"state":"OFF","brightness":80,"color_mode":"rgb"})");
}

// Letters, digits and underscores stay as they are, "-" is doubled, every other byte becomes "-"
// plus two lowercase hex digits, and the empty name becomes "-". For example, "a b/c" gives a,
// -20, b, -2f, c.
TEST(Discovery, HubNamesAreOneToOne) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"child_lock", "child_lock"}, {"living-room", "living--room"}, {"caf\xc3\xa9", "caf-c3-a9"},
      {"a?", "a-3f"},               {"", "-"},                       {"a b/c", "a-20b-2fc"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(hub_name(name), want) << name;
  // Names that a reduction with a digest once gave the same hub name.
  const std::vector<std::string_view> names = {"a?", "a__b5453429", "a-3f", "a_3f", "a--3f", "-", "", "--"};
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      EXPECT_NE(hub_name(names[i]), hub_name(names[j])) << names[i] << " / " << names[j];
}

TEST(HubCommands, TheHubsPayloadsBecomeCommands) {
  const Topics topics("kovi", "ha");
  const Discovery discovery(topics);
  HubView view;
  std::vector<std::string> notes;
  // Views built directly from a descriptor and the entities discovery derives from it, with no
  // step needed.
  view.descriptor = descriptor(R"("switch":{"type":"binary","rw":true},"level":{"type":"number","rw":true},
      "mode":{"type":"select","rw":true,"options":["a","b"]},"note":{"type":"text","rw":true},"go":{"type":"trigger"},
      "power":{"type":"number"})");
  view.entities = discovery.entities("d1", view.descriptor, notes);
  HubView light;
  light.descriptor = descriptor(R"("power":{"type":"binary","rw":true},"brightness":{"type":"number","rw":true,"min":1,"max":100,"step":1},
      "colour_temperature":{"type":"number","rw":true,"min":2700,"max":6500,"step":1},"colour":{"type":"text","rw":true})",
                                R"(,"kind":"light")");
  light.entities = discovery.entities("d1", light.descriptor, notes);
  HubView cover;
  cover.descriptor = descriptor(R"("target":{"type":"number","rw":true,"min":0,"max":100},
      "control":{"type":"select","rw":true,"options":["open","stop","close"]},"cover_state":{"type":"select","options":["open"]})",
                                R"(,"kind":"cover")");
  cover.entities = discovery.entities("d1", cover.descriptor, notes);
  HubView blind;  // no motor command
  blind.descriptor = descriptor(R"("target":{"type":"number","rw":true,"min":0,"max":100},"cover_state":{"type":"select","options":["open"]})",
                                R"(,"kind":"cover")");
  blind.entities = discovery.entities("d1", blind.descriptor, notes);
  struct Case {
    const HubView* view;
    std::string key, payload;
    std::string inputs;  // [prop, value] pairs as JSON, or the error's words
  };
  // Switch payloads are case-sensitive. A number takes any JSON number but not an array. Text is
  // passed verbatim, quotes included. PRESS on a trigger sends true. For the light, brightness 0
  // is raised to the minimum 1 and 255.4 is lowered to the maximum 100. 153 mireds is about 6536
  // K, lowered to 6500, and 300 mireds gives 3333. Blue 300 is lowered to 255, that is ff.
  // Brightness has no entity of its own because it folds into the light.
  const std::vector<Case> cases = {
      {&view, "switch", "ON", R"([["switch",true]])"},
      {&view, "switch", "OFF", R"([["switch",false]])"},
      {&view, "switch", "on", "expected ON or OFF"},
      {&view, "level", "12.5", R"([["level",12.5]])"},
      {&view, "level", "-3", R"([["level",-3]])"},
      {&view, "level", "twelve", "expected a number"},
      {&view, "level", "[1]", "expected a number"},
      {&view, "mode", "b", R"([["mode","b"]])"},
      {&view, "note", "12", R"([["note","12"]])"},
      {&view, "note", "\"quoted\"", R"([["note","\"quoted\""]])"},
      {&view, "go", "PRESS", R"([["go",true]])"},
      {&view, "power", "5", "no hub entity takes commands on power"},
      {&view, "nothing", "5", "no hub entity"},
      {&light, "power", R"({"state":"OFF","brightness":50})", R"([["power",false]])"},
      {&light, "power", R"({"state":"ON","brightness":0})", R"([["power",true],["brightness",1]])"},
      {&light, "power", R"({"brightness":255.4})", R"([["brightness",100]])"},
      {&light, "power", R"({"color_temp":153})", R"([["colour_temperature",6500]])"},
      {&light, "power", R"({"color_temp":300})", R"([["colour_temperature",3333]])"},
      {&light, "power", R"({"color":{"r":255,"g":128,"b":300}})", R"([["colour","#ff80ff"]])"},
      {&light, "power", R"({"color":{"h":120,"s":100}})", R"([["colour","#00ff00"]])"},
      {&light, "power", R"({"state":"ON","color":{"x":1}})", "color: expected"},
      {&light, "power", R"({"state":"DIM"})", "state: expected ON or OFF"},
      {&light, "power", R"({"color_temp":0})", "color_temp: expected mireds above 0"},
      {&light, "power", R"({})", "asks for nothing"},
      {&light, "power", "ON", "expected the light's JSON object"},
      {&light, "brightness", "5", "no hub entity"},
      {&cover, "cover_state", "OPEN", R"([["control","open"]])"},
      {&cover, "cover_state", "STOP", R"([["control","stop"]])"},
      {&cover, "cover_state", "open", "expected OPEN, CLOSE or STOP"},
      {&cover, "target", "40", R"([["target",40]])"},
      {&blind, "cover_state", "CLOSE", R"([["target",0]])"},
      {&blind, "cover_state", "OPEN", R"([["target",100]])"},
      {&blind, "cover_state", "STOP", "the cover cannot stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.payload);
    // hub_command looks up the view's entity by key and turns the payload into command inputs or
    // an error, never both.
    const HubCommand got = hub_command(*c.view, c.key, c.payload);
    // Expectations that do not start with '[' are a fragment of the error text, and no inputs may
    // come back with an error.
    if (c.inputs.front() != '[') {
      EXPECT_TRUE(got.inputs.empty());
      EXPECT_NE(got.error.find(c.inputs), std::string::npos) << got.error;
      continue;
    }
    EXPECT_EQ(got.error, "");
    json::Value pairs = json::Value::array();
    // Every input must be a command; each one is reduced to a [prop, value] pair for comparison.
    for (const json::Value& i : got.inputs) {
      EXPECT_EQ(i.get("type").as_string(), "command");
      json::Value pair = json::Value::array();
      pair.push_back(i.get("prop"));
      pair.push_back(i.get("value"));
      pairs.push_back(std::move(pair));
    }
    EXPECT_EQ(json::to_json(pairs), c.inputs);
  }
}

}  // namespace
