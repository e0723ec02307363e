"""Hub discovery through a real broker: every starter device announced,
fully typed, in the convention hubs read; the hub's commands in its own
words reaching the device; the hub's birth message answered; nothing stale
left on the broker when devices go or a pack update takes properties away;
a property of a type the mapping lacks shown as a sensor."""

import json
import signal

import pytest

import harness

B = harness.BASE
P = "discovery"
STARTER = sorted(p.stem for p in harness.DEVICES.glob("*.json"))

# The keys the convention requires of each component.
REQUIRED = {
    "switch": {"command_topic"},
    "binary_sensor": {"state_topic"},
    "sensor": {"state_topic"},
    "number": {"command_topic"},
    "select": {"command_topic", "options"},
    "text": {"command_topic"},
    "button": {"command_topic"},
    "event": {"state_topic", "event_types"},
    "cover": set(),
    "light": {"command_topic"},
}

CONFIG = {"entity_category": "config"}
DIAGNOSTIC = {"entity_category": "diagnostic"}
POWER_ON = {"options": ["power_off", "power_on", "last"], **CONFIG}
BATTERY = {"unit_of_measurement": "%", "device_class": "battery", "state_class": "measurement", **DIAGNOSTIC}

# Per starter device, its entities ("component/object id") and the values
# each config derives from the descriptor. Exactly these entities, no more.
EXPECTED = {
    "wall_switch": {
        "switch/switch_1": {"name": "Switch 1"}, "switch/switch_2": {}, "switch/switch_3": {},
        "switch/backlight": CONFIG, "select/power_on_state": POWER_ON},
    "wall_switch_quirk": {
        "switch/switch_1": {}, "switch/switch_2": {}, "switch/backlight": CONFIG, "select/power_on_state": POWER_ON},
    "smart_plug": {
        "switch/switch": {"name": "Switch", "state_topic": f"{B}/smart_plug/hub/switch",
                          "command_topic": f"{B}/smart_plug/hub/switch/set"},
        "switch/child_lock": CONFIG,
        "select/power_on_state": POWER_ON,
        "sensor/power": {"unit_of_measurement": "W", "device_class": "power", "state_class": "measurement"},
        "sensor/current": {"unit_of_measurement": "mA", "device_class": "current", "state_class": "measurement"},
        "sensor/voltage": {"unit_of_measurement": "V", "device_class": "voltage", "state_class": "measurement"},
        "sensor/energy": {"unit_of_measurement": "kWh", "device_class": "energy", "state_class": "total_increasing"}},
    "curtain": {
        "cover/cover_state": {"name": None, "device_class": "curtain", "state_topic": f"{B}/curtain/hub/cover_state",
                              "command_topic": f"{B}/curtain/hub/cover_state/set",
                              "position_topic": f"{B}/curtain/hub/position",
                              "set_position_topic": f"{B}/curtain/hub/target/set",
                              "payload_open": "OPEN", "payload_close": "CLOSE", "payload_stop": "STOP"},
        "select/motor_direction": {"options": ["forward", "back"], **CONFIG}},
    "scene_button": {
        "select/button_mode": {"options": ["scene", "remote"], **CONFIG},
        "sensor/battery": BATTERY,
        "event/button_1": {"event_types": ["single_click", "double_click", "long_press"],
                           "state_topic": f"{B}/scene_button/hub/button_1"}},
    "climate_sensor": {
        "select/display_unit": {"options": ["c", "f"], **CONFIG},
        "sensor/temperature": {"unit_of_measurement": "°C", "device_class": "temperature",
                               "state_class": "measurement"},
        "sensor/humidity": {"unit_of_measurement": "%", "device_class": "humidity", "state_class": "measurement"},
        "sensor/battery": BATTERY},
    "colour_bulb": {
        "light/power": {"name": None, "schema": "json", "brightness": True, "brightness_scale": 100,
                        "supported_color_modes": ["color_temp", "rgb"], "min_mireds": 154, "max_mireds": 370,
                        "state_topic": f"{B}/colour_bulb/hub/power", "command_topic": f"{B}/colour_bulb/hub/power/set"},
        "select/mode": {"options": ["white", "colour", "scene", "music"]}},
    "desk_lamp": {
        "light/power": {"schema": "json", "brightness_scale": 100, "supported_color_modes": ["brightness"]}},
    "water_valve": {
        "switch/valve": {"name": "Valve"},
        "number/run_for": {"min": 1, "max": 1440, "step": 1, "unit_of_measurement": "min"},
        "sensor/remaining": {"unit_of_measurement": "min", "state_class": None},
        "sensor/battery": BATTERY},
}

# The descriptor's device members, as the hub's device block shows them.
DEVICE = {
    "wall_switch": ("Hall wall switch", "Wall Switch 3-gang"),
    "wall_switch_quirk": ("Landing wall switch", "Wall Switch 2-gang (rev. B)"),
    "smart_plug": ("Kitchen plug", "Smart Plug 16A"),
    "curtain": ("Bedroom curtain", "Curtain Motor"),
    "scene_button": ("Bedside button", "Scene Button"),
    "climate_sensor": ("Nursery climate", "Temperature & Humidity Sensor"),
    "colour_bulb": ("Lounge bulb", "Colour Bulb E27"),
    "desk_lamp": ("Desk lamp", "Desk lamp Q1"),
    "water_valve": ("Garden valve", "Garden Water Valve"),
}


@pytest.fixture
def hub(broker):
    """A hub that sees the discovery prefix as well as the bridge's topics."""
    h = harness.Hub(broker, subscribe="#")
    yield h
    h.close()


def entry(name, **options):
    e = {"id": name, "description": str(harness.DEVICES / f"{name}.json")}
    if options:
        e["options"] = options
    return e


def configs_of(retained, device_id):
    """{"component/object": config} of a device, from a retained sweep."""
    out = {}
    for topic, payload in retained.items():
        parts = topic.split("/")
        if len(parts) == 5 and parts[0] == P and parts[2] == f"kovi_{device_id}" and parts[4] == "config" and payload:
            out[f"{parts[1]}/{parts[3]}"] = json.loads(payload)
    return out


def leftovers(retained, device_id):
    """Retained messages (not empty) of a device: its configs and its topics."""
    return sorted(t for t, p in retained.items() if p and (f"/kovi_{device_id}/" in t or t.startswith(f"{B}/{device_id}/")))


def link(hub, device_id, steps=2):
    """The device side connects and reports, as its session begins."""
    steps = harness.read_session(harness.SESSIONS / f"{device_id}.jsonl")[:steps]
    for s in steps:
        harness.publish_input(hub, device_id, s["input"])
    return steps


def test_every_starter_device_is_announced_fully_typed(hub, bridges):
    bridge = bridges([entry(n) for n in STARTER])
    bridge.start_settled(hub, STARTER)
    retained = hub.retained(f"{P}/#")
    assert sorted(EXPECTED) == STARTER, "a starter device without a row in EXPECTED"
    for device_id, entities in EXPECTED.items():
        configs = configs_of(retained, device_id)
        assert sorted(configs) == sorted(entities), device_id
        name, model = DEVICE[device_id]
        for key, expected in entities.items():
            c = configs[key]
            component, obj = key.split("/")
            where = f"{device_id} {key}"
            assert REQUIRED[component] <= set(c), f"{where}: lacks {REQUIRED[component] - set(c)}"
            assert c["unique_id"] == f"kovi_{device_id}.{obj}", where
            assert c["device"]["name"] == name and c["device"]["model"] == model, where
            assert c["device"]["manufacturer"] == "Acme" and c["device"]["via_device"] == "kovi_bridge", where
            assert f"kovi_{device_id}" in c["device"]["identifiers"], where
            assert not any("product_id" in i for i in c["device"]["identifiers"]), where
            assert [a["topic"] for a in c["availability"]] == [f"{B}/bridge/state", f"{B}/{device_id}/availability"]
            assert c["availability_mode"] == "all", where
            for k, v in expected.items():
                assert c.get(k) == v, f"{where}: {k} is {c.get(k)!r}, expected {v!r}"
            if "entity_category" not in expected:
                assert "entity_category" not in c, where
    # The bridge is a device of its own, which every device names as via_device.
    bridge_config = json.loads(retained[f"{P}/binary_sensor/kovi_bridge/state/config"])
    assert bridge_config["state_topic"] == f"{B}/bridge/state" and bridge_config["device_class"] == "connectivity"

    # The states the hub reads are in its words.
    mark = hub.mark()
    link(hub, "curtain")
    link(hub, "colour_bulb")
    link(hub, "smart_plug")
    for topic, payload in [(f"{B}/curtain/hub/cover_state", "stopped"), (f"{B}/curtain/hub/position", "20"),
                           (f"{B}/smart_plug/hub/switch", "ON"), (f"{B}/colour_bulb/hub/mode", "white")]:
        hub.wait_topic(topic, mark, payload=payload)
    light = json.loads(hub.wait_topic(f"{B}/colour_bulb/hub/power", mark).payload)
    assert light == {"state": "ON", "brightness": 50, "color_mode": "color_temp",
                     "color": {"r": 255, "g": 0, "b": 0}, "color_temp": 260}


# (device, hub key, the hub's payload, the driver commands it means)
COMMANDS = [
    ("smart_plug", "switch", "OFF", [("switch", False)]),
    ("smart_plug", "child_lock", "ON", [("child_lock", True)]),
    ("wall_switch", "power_on_state", "last", [("power_on_state", "last")]),
    ("water_valve", "run_for", "30", [("run_for", 30)]),
    ("water_valve", "valve", "ON", [("valve", True)]),
    ("curtain", "cover_state", "CLOSE", [("control", "close")]),
    ("curtain", "target", "40", [("target", 40)]),
    ("colour_bulb", "power", '{"state":"ON","brightness":80,"color":{"r":255,"g":128,"b":0}}',
     [("power", True), ("colour", "#ff8000"), ("brightness", 80)]),
    ("colour_bulb", "power", '{"color_temp":250}', [("colour_temperature", 4000)]),
    ("colour_bulb", "power", '{"state":"OFF"}', [("power", False)]),
    ("climate_sensor", "display_unit", "f", [("display_unit", "f")]),
]


def test_the_hubs_commands_reach_the_device(hub, bridges, tmp_path):
    devices = sorted({c[0] for c in COMMANDS})
    bridge = bridges([entry(n) for n in devices])
    mark = bridge.start_settled(hub, devices)
    # What a host that steps the same commands sends to each device.
    expected = {}
    for device_id in devices:
        steps = link(hub, device_id)
        cases = [c for c in COMMANDS if c[0] == device_id]
        inputs = [s["input"] for s in steps]
        at = 10
        session = [{"at": s.get("at", 0), "input": s["input"]} for s in steps]
        for _, _, _, commands in cases:
            for prop, value in commands:
                session.append({"at": at, "input": {"type": "command", "prop": prop, "value": value}})
                at += 1
        path = tmp_path / f"{device_id}.jsonl"
        harness.write_session(path, session)
        simulated = harness.simulated(str(harness.DEVICES / f"{device_id}.json"), str(path))
        sends = [[o["json"] for o in s["outputs"] if o["type"] == "send_message"] for s in simulated[len(inputs):]]
        for case in cases:
            n = len(case[3])
            expected[case[:3]] = [j for s in sends[:n] for j in s]
            sends = sends[n:]
    hub.wait_count(lambda m: m.topic.endswith("/availability") and m.payload == b"online", len(devices), mark=mark,
                   what="every device online")
    for case in COMMANDS:
        device_id, key, payload, _ = case
        want = expected[case[:3]]
        assert want, f"{case}: the host sends nothing, a case that shows nothing"
        before = hub.mark()
        hub.publish(f"{B}/{device_id}/hub/{key}/set", payload)
        hub.wait_count(lambda m: m.topic == f"{B}/device/{device_id}/send", len(want), mark=before,
                       what=f"the sends of {case}")
        got = [m.json() for m in hub.since(before, topic=f"{B}/device/{device_id}/send")]
        assert got == want, case

    # Refused: said on the device's error topic, or as the driver's reject.
    for device_id, key, payload, topic, words in [
        ("smart_plug", "switch", "MAYBE", "error", "expected ON or OFF"),
        ("smart_plug", "power", "5", "error", "no hub entity takes commands on power"),
        ("colour_bulb", "power", "{\"state\":", "error", "JSON"),
        ("colour_bulb", "mode", "disco", "reject", "\"prop\":\"mode\""),
    ]:
        before = hub.mark()
        hub.publish(f"{B}/{device_id}/hub/{key}/set", payload)
        m = hub.wait_topic(f"{B}/{device_id}/{topic}", before)
        assert words in m.text(), (key, payload, m.text())
        assert not hub.since(before, topic=f"{B}/device/{device_id}/send")
    harness.wait_until(lambda: "command for mode refused" in bridge.log_text(), what="the reject in the log")
    assert bridge.running()


def test_the_hubs_birth_message_has_every_config_and_state_again(hub, bridges):
    devices = ["curtain", "smart_plug"]
    bridge = bridges([entry(n) for n in devices])
    mark = bridge.start_settled(hub, devices)
    link(hub, "curtain")
    hub.wait_topic(f"{B}/curtain/hub/position", mark, payload="20")
    configs = {t for t, p in hub.retained(f"{P}/#").items() if p}
    birth = hub.mark()
    hub.publish(f"{P}/status", "online")
    hub.wait_count(lambda m: m.topic in configs, len(configs), mark=birth, what="every config again")
    hub.wait_topic(f"{B}/curtain/hub/position", birth, payload="20")
    # A device's configs come before its states.
    seen = hub.since(birth)
    first_state = min(i for i, m in enumerate(seen) if m.topic.startswith(f"{B}/curtain/hub/"))
    last_config = max(i for i, m in enumerate(seen) if "/kovi_curtain/" in m.topic)
    assert last_config < first_state
    # The hub's will asks for nothing.
    will = hub.mark()
    hub.publish(f"{P}/status", "offline")
    hub.publish(f"{B}/curtain/hub/cover_state/set", "STOP")  # something that surely comes after
    hub.wait_topic(f"{B}/device/curtain/send", will)
    assert not [m for m in hub.since(will) if m.topic.startswith(f"{P}/") and m.topic != f"{P}/status"]


def write_pack(path, pack):
    tmp = path.with_suffix(".tmp")
    tmp.write_text(json.dumps(pack))
    tmp.replace(path)


def test_removal_and_pack_updates_leave_nothing_stale(hub, bridges, tmp_path):
    pack_path = tmp_path / "pack.json"
    pack = json.loads(harness.STARTER_PACK.read_text())
    write_pack(pack_path, pack)
    devices = [entry("colour_bulb"), entry("curtain", device_settings=True), entry("smart_plug")]
    bridge = bridges(devices, packs=[pack_path])
    mark = bridge.start_settled(hub, ["colour_bulb", "curtain", "smart_plug"])
    link(hub, "curtain")
    hub.wait_topic(f"{B}/curtain/hub/cover_invert_position", 0, payload="OFF")
    before = hub.retained(f"{P}/#")
    # The driver's own settings are config entities; a change is stored.
    assert configs_of(before, "curtain")["switch/cover_invert_position"]["entity_category"] == "config"
    assert configs_of(before, "curtain")["select/cover_state_source"]["entity_category"] == "config"
    assert "select/mode" in configs_of(before, "colour_bulb")
    hub.publish(f"{B}/curtain/hub/cover_invert_position/set", "ON")
    hub.wait_topic(f"{B}/curtain/hub/cover_invert_position", mark, payload="ON")
    harness.wait_until(lambda: "invert_position" in json.dumps(bridge.export("curtain").get("settings")),
                       what="the curtain's settings stored")

    # A pack update takes the bulb's mode away (and the maker's name changes).
    for entity in pack["entities"].values():
        entity["layout"] = [row for row in entity.get("layout", []) if row.get("name") != "Mode"]
    pack["constants"]["manufacturer"] = "Acme Home"
    reload_mark = hub.mark()
    write_pack(pack_path, pack)
    bridge.signal(signal.SIGHUP)
    hub.wait_for(lambda m: m.topic == f"{B}/bridge/response" and m.json().get("reload") == "packs",
                 mark=reload_mark, what="the pack update done")
    after = hub.retained(f"{P}/#")
    bulb = configs_of(after, "colour_bulb")
    assert sorted(bulb) == ["light/power"], "the bulb's mode select is left behind"
    assert bulb["light/power"]["device"]["manufacturer"] == "Acme Home"
    # Same entity, same unique id, updated in place.
    assert bulb["light/power"]["unique_id"] == configs_of(before, "colour_bulb")["light/power"]["unique_id"]
    # The setting survived the driver's re-creation.
    hub.wait_topic(f"{B}/curtain/hub/cover_invert_position", reload_mark, payload="ON")

    # Removing a device clears everything it had on the broker.
    remove = hub.mark()
    hub.publish(f"{B}/bridge/devices/remove", {"id": "colour_bulb", "correlation": 1})
    hub.wait_for(lambda m: m.topic == f"{B}/bridge/response" and m.json().get("correlation") == 1, mark=remove)
    swept = hub.retained("#")
    assert leftovers(swept, "colour_bulb") == []
    assert configs_of(swept, "smart_plug") and configs_of(swept, "curtain")
    assert bridge.stop() == 0


def test_a_type_the_mapping_lacks_is_a_sensor(hub, bridges, tmp_path):
    # A layer over the starter pack gives the sensor entity's values a type
    # of their own.
    starter = json.loads(harness.STARTER_PACK.read_text())
    layout = starter["entities"]["sensor"]["layout"]
    for row in layout:
        row["definition"]["type"] = "gauge"
    layer = tmp_path / "layer.json"
    layer.write_text(json.dumps({"version": 1, "entities": {"sensor": {"layout": layout}}}))
    bridge = bridges([entry("climate_sensor")], packs=[harness.STARTER_PACK, layer])
    mark = bridge.start_settled(hub, ["climate_sensor"])
    descriptor = json.loads(hub.wait_topic(f"{B}/climate_sensor/descriptor", 0).payload)
    assert descriptor["props"]["temperature"]["type"] == "gauge"
    configs = configs_of(hub.retained(f"{P}/#"), "climate_sensor")
    assert configs["sensor/temperature"]["state_topic"] == f"{B}/climate_sensor/hub/temperature"
    assert configs["sensor/temperature"]["unit_of_measurement"] == "°C"
    assert "temperature" in bridge.log_text() and "no hub mapping" in bridge.log_text()
    link(hub, "climate_sensor")
    hub.wait_topic(f"{B}/climate_sensor/hub/temperature", mark, payload="21.5")
