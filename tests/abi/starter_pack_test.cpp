// The starter pack plans each example device as intended: every property
// a host gets, with its type and where its value comes from, in order.
#include <gtest/gtest.h>

#include <string>

#include "abi_support.h"
#include "driver_tables.h"
#include "json/writer.h"

namespace {

using kovi::json::Value;

// "name:type:source" of every property of the created driver, in order;
// "-" for a property without a binding (the device's availability).
std::string properties(const std::string& device_file) {
  Value request = Value::object();
  request.set("op", Value("create"));
  request.set("rules", kovi_test::read_json_file(KOVI_SOURCE_DIR "/packs/starter/starter.json"));
  request.set("device", kovi_test::read_json_file(KOVI_SOURCE_DIR "/examples/devices/" + device_file));
  auto answer = kovi::json::read(kovi_test::eval(kovi::json::to_json(request)));
  const Value& driver = answer.value.get("value").get("driver");
  EXPECT_TRUE(driver.is_object()) << device_file << ": " << kovi::json::to_json(answer.value);
  std::string out;
  for (const kovi::json::Member& p : driver.get("assembly").get("descriptor").get("props").members()) {
    const Value* binding = driver.get("assembly").get("bindings").find(p.key());
    if (!out.empty()) out += ' ';
    out += std::string(p.key()) + ":" + std::string(p.value.get("type").as_string()) + ":" +
           (binding ? std::string(binding->get("source").get("kind").as_string()) : "-");
  }
  return out;
}

TEST(StarterPack, PlansEachExampleDeviceAsIntended) {
  struct Case {
    const char* device;
    const char* properties;
  } cases[] = {
      {"wall_switch.json",
       "available:binary:- switch_1:binary:layout switch_2:binary:layout switch_3:binary:layout "
       "backlight:binary:layout power_on_state:select:layout"},
      // The quirk defines the second gang and the backlight the cloud leaves out.
      {"wall_switch_quirk.json",
       "available:binary:- switch_1:binary:layout switch_2:binary:layout backlight:binary:layout "
       "power_on_state:select:layout"},
      {"smart_plug.json",
       "available:binary:- switch:binary:layout child_lock:binary:layout power_on_state:select:layout "
       "power:number:layout current:number:layout voltage:number:layout energy:number:layout"},
      {"colour_bulb.json",
       "available:binary:- power:binary:layout brightness:number:layout colour_temperature:number:layout "
       "mode:select:layout colour:text:layout"},
      {"curtain.json",
       "available:binary:- position:number:layout target:number:layout control:select:layout "
       "motor_direction:select:layout cover_state:select:motion"},
      {"climate_sensor.json",
       "available:binary:- display_unit:select:layout temperature:number:layout humidity:number:layout "
       "battery:number:layout"},
      {"scene_button.json", "available:binary:- button_mode:select:layout battery:number:layout button_1:event:layout"},
      {"water_valve.json",
       "available:binary:- battery:number:layout valve:binary:machine run_for:number:machine remaining:number:machine"},
  };
  for (const Case& c : cases) EXPECT_EQ(properties(c.device), c.properties) << c.device;
}

}  // namespace
