"""Two shards on one broker serve disjoint halves of a fleet: every device
by exactly one of them (its outputs once, its state in that shard's
database alone; one configuration file for both), both halves used, and a device added at run time taken
and answered by one shard only."""

import json
import time

import harness

B = harness.BASE
FLEET = [f"p{i}" for i in range(10)]
PLUG = str(harness.DEVICES / "smart_plug.json")


def served_by(bridge, device_id):
    """True when the shard's database holds a stepped state of the device."""
    r = bridge.run_export(device_id)
    if r.returncode != 0 or not r.stdout.strip():
        return False
    row = json.loads(r.stdout)
    try:
        return harness.stored_driver(row).get("seq", 0) > 0
    except AssertionError:
        return False


def test_two_shards_serve_disjoint_halves(hub, bridges):
    devices = [{"id": d, "description": PLUG} for d in FLEET]
    # One configuration for both, as their user writes it.
    shards = [bridges(devices, name="fleet", shard=f"{i}/2") for i in range(2)]
    mark = hub.mark()
    for s in shards:
        s.start(hub, wait=False)
    hub.wait_count(lambda m: m.topic == f"{B}/bridge/state" and m.payload == b"online" and not m.retain, 2,
                   mark=mark, what="two shards online")
    for s in shards:
        assert s.running(), s.log_tail()

    steps = harness.read_session(harness.SESSIONS / "smart_plug.jsonl")
    for d in FLEET:
        for step in steps[:2]:
            harness.publish_input(hub, d, step["input"])
        harness.publish_input(hub, d, {"type": "message", "channel": "active", "json": {"17": 3, "t": 1718500000}})
    for d in FLEET:
        hub.wait_topic(f"{B}/{d}/energy", mark, payload="0.003")
    time.sleep(0.5)  # a second shard's answer would have come by now
    for d in FLEET:
        energy = [m for m in hub.since(mark, topic=f"{B}/{d}/energy")]
        assert [m.payload for m in energy] == [b"0", b"0.003"], f"{d}: {energy}"
    # Neither shard tells of a device the other serves.
    retained = hub.retained(f"{B}/+/availability")
    for d in FLEET:
        assert retained.get(f"{B}/{d}/availability") == b"online", f"{d}: {retained.get(f'{B}/{d}/availability')}"

    owners = {d: [i for i, s in enumerate(shards) if served_by(s, d)] for d in FLEET}
    assert all(len(o) == 1 for o in owners.values()), f"each device by exactly one shard: {owners}"
    halves = [sorted(d for d, o in owners.items() if o == [i]) for i in range(2)]
    assert halves[0] and halves[1], f"one shard serves everything: {halves}"

    # A device added at run time: one shard takes it and answers once.
    add_mark = hub.mark()
    description = json.loads((harness.DEVICES / "smart_plug.json").read_text())
    hub.publish(f"{B}/bridge/devices/add", {"id": "p-new", "description": description, "correlation": "shard-add"})
    hub.wait_for(lambda m: m.topic == f"{B}/bridge/response" and m.json().get("correlation") == "shard-add",
                 mark=add_mark, what="the answer to the add")
    time.sleep(0.5)
    answers = [m.json() for m in hub.since(add_mark, topic=f"{B}/bridge/response")
               if m.json().get("correlation") == "shard-add"]
    assert answers == [{"correlation": "shard-add", "ok": True}], answers
    for step in steps[:2]:
        harness.publish_input(hub, "p-new", step["input"])
    hub.wait_topic(f"{B}/p-new/energy", add_mark, payload="0")
    time.sleep(0.3)
    assert len(hub.since(add_mark, topic=f"{B}/p-new/energy")) == 1
    assert sum(served_by(s, "p-new") for s in shards) == 1

    for s in shards:
        assert s.stop() == 0
