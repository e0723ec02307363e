"""Whole sessions of the starter devices through a real broker: what the hub
sees equals what `kovi simulate --json` says a host sees.

The hub feeds each input (the device's reports on kovi/device/<id>/input,
the user's commands on kovi/<id>/<prop>/set) at its time, scaled, and never
before the previous step's outputs arrived; timers are the bridge's, so a
timer step is waited for. Compared per device and in order: values,
absents, events, rejects and the messages sent to the device; the retained
descriptor is the simulated one; availability says online."""

import pytest

import harness

# Each session runs in about four seconds: the bridge's clock runs as many
# times faster as that takes, and the hub paces its inputs to match.
SESSION_SECONDS = 4.0


def time_scale_for(steps):
    return min(100.0, max(10.0, steps[-1]["at"] / SESSION_SECONDS))


def describe_difference(expected, seen):
    for i, (e, s) in enumerate(zip(expected, seen)):
        if e != s:
            return f"first difference at entry {i}: expected {e}, saw {s}"
    if len(seen) < len(expected):
        return f"missing from entry {len(seen)} on: {expected[len(seen):][:5]}"
    return f"more than expected from entry {len(expected)} on: {seen[len(expected):][:5]}"


@pytest.mark.parametrize("device_id", sorted(harness.STARTER_DEVICES))
def test_session_through_the_broker_matches_the_simulation(device_id, hub, bridges):
    name = harness.STARTER_DEVICES[device_id]
    device_file = harness.DEVICES / f"{name}.json"
    steps = harness.simulated(str(device_file), str(harness.SESSIONS / f"{name}.jsonl"))
    scale = time_scale_for(steps)
    bridge = bridges([device_id], time_scale=scale)
    # Making the driver publishes its descriptor and that it is not yet
    # available; the session's outputs are compared from there on.
    mark = bridge.start_settled(hub, [device_id])
    seen = harness.play_session(hub, device_id, steps, scale, mark)
    expected = harness.expected_entries(steps)
    assert seen == expected, describe_difference(expected, seen)

    retained = hub.retained(f"{harness.BASE}/{device_id}/#")
    descriptor = retained.get(f"{harness.BASE}/{device_id}/descriptor")
    assert descriptor is not None, "no retained descriptor"
    assert harness.json.loads(descriptor) == harness.expected_descriptor(steps)
    assert retained.get(f"{harness.BASE}/{device_id}/availability") == b"online"
    # The retained values are the last value of each property.
    last = {}
    for e in expected:
        if e[0] == "value":
            last[e[1]] = e[2]
        elif e[0] == "absent":
            last.pop(e[1], None)
    for prop, value in last.items():
        topic = f"{harness.BASE}/{device_id}/{prop}"
        assert topic in retained, f"{prop} is not retained"
        assert harness.json.loads(retained[topic]) == value, f"retained {prop}"

    assert bridge.stop() == 0
    assert hub.wait_topic(f"{harness.BASE}/bridge/state", mark, payload="offline")


def test_the_four_devices_at_once_each_see_their_own_session(hub, bridges, tmp_path):
    """One bridge, the four sessions played side by side: every device's
    outputs are its own session's, in order (steps of different devices run
    on the worker pool, one device's in arrival order)."""
    import threading

    plays = {}
    for device_id, name in harness.STARTER_DEVICES.items():
        plays[device_id] = harness.simulated(str(harness.DEVICES / f"{name}.json"),
                                             str(harness.SESSIONS / f"{name}.jsonl"))
    scale = 25.0
    bridge = bridges(sorted(plays), time_scale=scale, workers=2)
    mark = bridge.start_settled(hub, sorted(plays))
    seen = {}
    errors = []

    def play(device_id):
        try:
            seen[device_id] = harness.play_session(hub, device_id, plays[device_id], scale, mark)
        except Exception as e:  # reported below
            errors.append(f"{device_id}: {e}")

    threads = [threading.Thread(target=play, args=(d,)) for d in plays]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    for device_id, steps in plays.items():
        expected = harness.expected_entries(steps)
        assert seen[device_id] == expected, f"{device_id}: {describe_difference(expected, seen[device_id])}"
