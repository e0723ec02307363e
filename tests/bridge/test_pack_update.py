"""A rule pack updated while devices run: on SIGHUP, or when the pack's file
changes, the bridge installs the new pack, makes each driver again with it,
carries the counters over (the plug's energy total survives) and
republishes the descriptors. A pack that fails its checks is refused and
the old one keeps serving."""

import json
import os
import re
import signal
import time

import pytest

import harness

B = harness.BASE
LOG_FAULT = re.compile(r"^\S+ (warn|error): ", re.M)


def write_pack(path, pack):
    """As an editor saves: a new file renamed over the old one."""
    tmp = path.with_suffix(".tmp")
    tmp.write_text(json.dumps(pack))
    os.replace(tmp, path)


def fingerprint(path):
    out = harness.run_tool("check-rules", path)
    return re.search(r"fingerprint ([0-9a-f]+)", out).group(1)


def report(hub, increment, t):
    harness.publish_input(hub, "plug", {"type": "message", "channel": "active", "json": {"17": increment, "t": t}})


def energy_total(bridge):
    return harness.stored_driver(bridge.export("plug"))["assembly"]["bindings"]["energy"]["total"]


@pytest.mark.parametrize("how", ["sighup", "file-change"])
def test_pack_update_carries_counters_and_republishes(how, hub, bridges, tmp_path):
    pack_path = tmp_path / "pack.json"
    pack = json.loads(harness.STARTER_PACK.read_text())
    write_pack(pack_path, pack)
    old_fingerprint = fingerprint(pack_path)
    bridge = bridges(["plug", "curtain"], packs=[pack_path])
    bridge.start(hub)
    mark = hub.mark()
    for device_id, name in (("plug", "smart_plug"), ("curtain", "curtain")):
        for step in harness.read_session(harness.SESSIONS / f"{name}.jsonl")[:2]:
            harness.publish_input(hub, device_id, step["input"])
    hub.wait_topic(f"{B}/curtain/position", mark)
    for i, increment in enumerate((14, 9, 23)):
        report(hub, increment, 1718500000 + i)
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0.046")
    assert harness.stored_driver(bridge.export("plug"))["rules_fingerprint"] == old_fingerprint

    # The new pack: the maker's name changes, so every descriptor does.
    pack["constants"]["manufacturer"] = "Acme Home"
    reload_mark = hub.mark()
    write_pack(pack_path, pack)
    new_fingerprint = fingerprint(pack_path)
    assert new_fingerprint != old_fingerprint
    if how == "sighup":
        bridge.signal(signal.SIGHUP)
    for device_id in ("plug", "curtain"):
        hub.wait_for(lambda m, d=device_id: m.topic == f"{B}/{d}/descriptor" and m.json().get("vendor") == "Acme Home",
                     mark=reload_mark, what=f"{device_id}'s new descriptor")
    retained = hub.retained(f"{B}/+/descriptor")
    for device_id in ("plug", "curtain"):
        assert json.loads(retained[f"{B}/{device_id}/descriptor"])["vendor"] == "Acme Home"

    harness.wait_until(lambda: harness.stored_driver(bridge.export("plug"))["rules_fingerprint"] == new_fingerprint,
                       what="the plug's stored driver made with the new pack")
    assert energy_total(bridge) == 46.0, "the energy total was not carried to the new driver"
    # Counting goes on from the carried total.
    report(hub, 4, 1718500010)
    hub.wait_topic(f"{B}/plug/energy", reload_mark, payload="0.05")
    assert bridge.running()
    assert bridge.stop() == 0


@pytest.mark.parametrize("broken", [
    ("not JSON", "{\"version\": 1,"),
    ("no entities", "drop-entities"),
    ("unsupported version", "version-99"),
])
def test_a_pack_that_fails_its_checks_is_refused(broken, hub, bridges, tmp_path):
    case, change = broken
    pack_path = tmp_path / "pack.json"
    pack = json.loads(harness.STARTER_PACK.read_text())
    write_pack(pack_path, pack)
    old_fingerprint = fingerprint(pack_path)
    bridge = bridges(["plug"], packs=[pack_path])
    bridge.start(hub)
    mark = hub.mark()
    for step in harness.read_session(harness.SESSIONS / "smart_plug.jsonl")[:2]:
        harness.publish_input(hub, "plug", step["input"])
    report(hub, 10, 1718500000)
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0.01")

    log_before = len(bridge.log_text())
    if change == "drop-entities":
        bad = dict(pack)
        del bad["entities"]
        text = json.dumps(bad)
    elif change == "version-99":
        text = json.dumps(dict(pack, version=99))
    else:
        text = change
    tmp = pack_path.with_suffix(".tmp")
    tmp.write_text(text)
    os.replace(tmp, pack_path)
    bridge.signal(signal.SIGHUP)
    harness.wait_until(lambda: LOG_FAULT.search(bridge.log_text()[log_before:]),
                       what=f"the log to tell that the pack ({case}) was refused")

    # The old pack serves on.
    report(hub, 5, 1718500001)
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0.015")
    assert harness.stored_driver(bridge.export("plug"))["rules_fingerprint"] == old_fingerprint
    assert bridge.running()
    # And the pack mended is taken.
    pack["constants"]["manufacturer"] = "Acme Mended"
    write_pack(pack_path, pack)
    bridge.signal(signal.SIGHUP)
    hub.wait_for(lambda m: m.topic == f"{B}/plug/descriptor" and m.json().get("vendor") == "Acme Mended",
                 mark=mark, what="the mended pack's descriptor")
    assert bridge.stop() == 0
