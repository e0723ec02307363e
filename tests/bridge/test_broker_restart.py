"""The broker goes away and comes back while the bridge runs: the bridge
reconnects, subscribes again and republishes its retained state.

A curtain's settle timer fires while the broker is down, so the bridge has
an output it could not publish at the time. A broker that kept its state
(persistence) has the bridge's session and the old retained messages; one
that lost everything has neither, and only the bridge can tell a hub that
subscribes afterwards what each device is."""

import json
import time

import pytest

import harness

SCALE = 10.0


def start_devices(hub, mark):
    for device_id, name in (("plug", "smart_plug"), ("curtain", "curtain")):
        steps = harness.read_session(harness.SESSIONS / f"{name}.jsonl")
        for step in steps[:2]:  # connected, then the device's state report
            harness.publish_input(hub, device_id, step["input"])
    hub.wait_topic(f"{harness.BASE}/plug/energy", mark)
    hub.wait_topic(f"{harness.BASE}/curtain/position", mark)


def view(retained):
    """The retained view without the broker's own topics."""
    return {t: p for t, p in retained.items() if not t.startswith("$")}


@pytest.mark.slow
@pytest.mark.parametrize("broker_keeps_state", [True, False], ids=["broker-kept-its-state", "broker-lost-everything"])
def test_bridge_reconnects_resubscribes_and_republishes(broker_keeps_state, broker, hub, bridges):
    bridge = bridges(["plug", "curtain"], time_scale=SCALE)
    bridge.start(hub)
    mark = hub.mark()
    start_devices(hub, mark)
    time.sleep(0.3)
    before = view(hub.retained())
    assert before[f"{harness.BASE}/bridge/state"] == b"online"

    # The curtain starts opening: its settle timer (4 s, 0.4 s here) fires
    # while the broker is down.
    open_mark = hub.mark()
    harness.publish_input(hub, "curtain", {"type": "message", "channel": "active", "json": {"1": "open"}})
    hub.wait_for(lambda m: m.topic == f"{harness.BASE}/curtain/cover_state" and m.payload == b'"opening"',
                 mark=mark, what="the curtain opening")
    time.sleep(0.05)
    broker.stop()
    # What the hub was told last on each retained topic, then the timer.
    expected = dict(before)
    for m in hub.since(open_mark):
        if m.topic in before:
            expected[m.topic] = m.payload
    expected[f"{harness.BASE}/curtain/cover_state"] = b'"stopped"'
    expected[f"{harness.BASE}/curtain/hub/cover_state"] = b"stopped"  # the hub's word for it
    # A broker that shuts down tells the bridge's will (offline); the bridge
    # back says online.
    expected[f"{harness.BASE}/bridge/state"] = b"online"

    time.sleep(1.0)
    assert bridge.running(), f"kovi-bridge ended when the broker went away:\n{bridge.log_tail()}"
    broker.restart(persistence=broker_keeps_state)

    # The hub reconnects by itself; whatever the bridge publishes now is new.
    assert hub.connected.wait(harness.PATIENCE)
    after_mark = hub.mark()

    def republished():
        got = view(hub.retained(settle=0.3))
        missing = {t: p for t, p in expected.items() if got.get(t) != p}
        return not missing or None

    try:
        harness.wait_until(republished, timeout=20, interval=0.2, what="the retained state after the restart")
    except AssertionError:
        got = view(hub.retained())
        missing = {t: (p, got.get(t)) for t, p in expected.items() if got.get(t) != p}
        raise AssertionError(f"retained after the broker's restart differs (topic: (expected, got)): {missing}")

    # Subscribed again: a new report is taken.
    harness.publish_input(hub, "plug", {"type": "message", "channel": "active", "json": {"17": 7, "t": 1718500100}})
    m = hub.wait_topic(f"{harness.BASE}/plug/energy", after_mark, payload="0.007", timeout=harness.PATIENCE)
    assert json.loads(m.payload) == 0.007
    assert bridge.running()
    assert bridge.stop() == 0
