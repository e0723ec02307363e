"""kovi-device, the simulated device, against the bridge: it adds itself,
plays its session so that the hub sees what `kovi simulate` says, answers
what the bridge sends it as the device would, and shrugs off hostile
messages."""

import json
import subprocess

import pytest

import harness

B = harness.BASE


def run_device(programs, broker, *args, timeout=30):
    return subprocess.run([str(programs["device"]), "--broker", f"127.0.0.1:{broker.port}", *map(str, args)],
                          capture_output=True, timeout=timeout)


def start_device(programs, broker, *args):
    return subprocess.Popen([str(programs["device"]), "--broker", f"127.0.0.1:{broker.port}", *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_an_added_device_plays_its_session_as_simulated(programs, broker, hub, bridges):
    bridge = bridges([], time_scale=60.0)
    bridge.start(hub)
    mark = hub.mark()
    session = harness.SESSIONS / "smart_plug.jsonl"
    r = run_device(programs, broker, "--id", "plug", "--session", session, "--time-scale", 60,
                   "--description", harness.DEVICES / "smart_plug.json", "--add")
    assert r.returncode == 0, r.stderr.decode()
    adds = [m.json() for m in hub.since(mark, topic=f"{B}/bridge/response")]
    assert len(adds) == 1 and adds[0]["ok"] is True, adds

    steps = harness.simulated(str(harness.DEVICES / "smart_plug.json"), str(session))
    expected = harness.expected_entries(steps)
    hub.wait_count(lambda m: harness.observed_entry("plug", m) is not None, len(expected) + 1, mark=mark,
                   what="the plug's outputs")
    # Adding the device made its driver, which published its descriptor and
    # that it is not yet available before the answer; the session's
    # outputs follow the answer.
    messages = hub.since(mark)
    answer = next(i for i, m in enumerate(messages) if m.topic == f"{B}/bridge/response")
    seen = [e for e in (harness.observed_entry("plug", m) for m in messages[answer + 1:]) if e is not None]
    assert seen == expected
    # Every send of the session had its report in the session: no answer added.
    inputs = hub.since(mark, topic=f"{B}/device/plug/input")
    assert len(inputs) == sum(1 for s in steps if s["input"]["type"] not in ("command", "timer")), [m.text() for m in inputs]
    assert bridge.stop() == 0


def test_the_device_answers_sends_and_ignores_hostile_ones(programs, broker, hub, bridges, tmp_path):
    bridge = bridges(["switch"])
    bridge.start(hub)
    mark = hub.mark()
    session = tmp_path / "switch.jsonl"
    harness.write_session(session, harness.read_session(harness.SESSIONS / "wall_switch.jsonl")[:2])
    device = start_device(programs, broker, "--id", "switch", "--session", session, "--stay")
    try:
        hub.wait_topic(f"{B}/switch/switch_2", mark, payload="true")
        for hostile in (b"not json", b"[1]", b'{"dps":[]}', b'{"dps":{}}', b"[" * 5000, b"x" * (2 << 20)):
            hub.publish(f"{B}/device/switch/send", hostile)
        # The hub turns switch 1 on: the bridge sends {"dps":{"1":true}}, the
        # device answers with its report, and the value follows.
        hub.publish(f"{B}/switch/switch_1/set", "true")
        hub.wait_topic(f"{B}/device/switch/send", mark, payload='{"dps":{"1":true}}')
        hub.wait_topic(f"{B}/switch/switch_1", mark, payload="true")
        answer = [m.json() for m in hub.since(mark, topic=f"{B}/device/switch/input")][-1]
        assert answer == {"type": "message", "channel": "active", "json": {"1": True}}
        assert device.poll() is None, "kovi-device ended on a hostile message"
    finally:
        device.terminate()
        out, err = device.communicate(timeout=harness.PATIENCE)
    assert device.returncode in (0, 130), err.decode()
    assert b"ignored" in err
    assert bridge.stop() == 0


# An id served with another description is refused; the same add again is
# not (it changes nothing), which the lifecycle tests show.
@pytest.mark.parametrize("device_id, description, reason", [("switch", "smart_plug.json", "another description"),
                                                            ("bad+id", "wall_switch.json", "usage")])
def test_an_add_the_bridge_refuses_ends_the_device(device_id, description, reason, programs, broker, hub, bridges):
    bridge = bridges(["switch"])
    bridge.start(hub)
    r = run_device(programs, broker, "--id", device_id, "--session", harness.SESSIONS / "wall_switch.jsonl",
                   "--description", harness.DEVICES / description, "--add")
    if reason == "usage":
        assert r.returncode == 2, r.stderr.decode()  # refused before it reaches the broker
    else:
        assert r.returncode == 1, r.stderr.decode()
        assert b"refused" in r.stderr and reason.encode() in r.stderr, r.stderr
    assert bridge.running()
    assert bridge.stop() == 0


def test_the_device_needs_a_usable_session(programs, broker, tmp_path):
    bad = tmp_path / "bad.jsonl"
    for text, says in (('{"at": 1, "input": {"type": "connected"}}\n{"at": 0.5, "input": {"type": "connected"}}\n', b"order"),
                       ('{"at": 0, "input": 5}\n', b"input"),
                       ("nope\n", b"bad.jsonl:1")):
        bad.write_text(text)
        r = run_device(programs, broker, "--id", "x", "--session", bad)
        assert r.returncode == 1 and says in r.stderr, r.stderr
