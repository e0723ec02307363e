"""What no broker input may do: stop the bridge, reach the engine as
something it is not, or go unanswered.

Each case is published to one running bridge; it must be answered where the
table says (a device's error topic, its reject topic, or the bridge's
response topic with the request's correlation), told in the log when it is
a fault, publish nothing on a topic of its own making, and leave the bridge
serving: the plug's next report is taken right after."""

import json
import re

import pytest

import harness

B = harness.BASE
MAX_PAYLOAD = 4096  # small, so that an oversized message is cheap to make
# A fault is told in the log on a line of level warn or error.
LOG_FAULT = re.compile(r"^\S+ (warn|error): ", re.M)


def add(request, correlation):
    return dict(request, correlation=correlation)


PLUG_DESCRIPTION = json.loads((harness.DEVICES / "smart_plug.json").read_text())
CURTAIN_DESCRIPTION = json.loads((harness.DEVICES / "curtain.json").read_text())

# (case, topic, payload, where it is answered, what the answer says)
#   answered on "error": B/<id>/error with {"input", "error"}
#   answered on "reject": B/<id>/reject (the engine's refusal of a command)
#   answered on "response": B/bridge/response with {"correlation", "ok": false, "error"}
#   answered on None: in the log only (an id no topic can carry)
# (A topic with control characters never reaches the bridge: the broker
# refuses it and drops the client that sent it.)
CASES = [
    ("input not JSON", f"{B}/device/plug/input", b"not json", "error", None),
    ("input empty", f"{B}/device/plug/input", b"", "error", None),
    ("input not an object", f"{B}/device/plug/input", b"[1,2]", "error", None),
    ("input of an unknown type", f"{B}/device/plug/input", b'{"type":"wave"}', "error", None),
    ("input with members of the wrong types", f"{B}/device/plug/input",
     b'{"type":"message","channel":7,"json":"x"}', "error", None),
    ("input that is not UTF-8", f"{B}/device/plug/input", b'{"type":"\xff\xfe"}', "error", None),
    ("input nested past any limit", f"{B}/device/plug/input", b"[" * 4000, "error", None),
    ("input over max_payload", f"{B}/device/plug/input",
     b'{"type":"message","channel":"active","json":{"17":1,"pad":"' + b"x" * MAX_PAYLOAD + b'"}}', "error", None),
    ("command over max_payload", f"{B}/plug/child_lock/set", b'"' + b"x" * MAX_PAYLOAD + b'"', "error", None),
    ("add over max_payload", f"{B}/bridge/devices/add",
     json.dumps({"id": "big", "description": dict(PLUG_DESCRIPTION, pad="x" * MAX_PAYLOAD)}).encode(), "response", None),
    ("timer input from the broker", f"{B}/device/plug/input", b'{"type":"timer","name":"x"}', "error", None),
    ("input for an unknown device", f"{B}/device/ghost/input", b'{"type":"connected"}', "error", None),
    ("command for an unknown device", f"{B}/ghost/switch/set", b"true", "error", None),
    ("command for an unknown property", f"{B}/plug/nosuch/set", b"true", "reject", "unknown_property"),
    ("command not JSON (a string) of the wrong type", f"{B}/plug/child_lock/set", b"maybe", "reject", "invalid_value"),
    ("command of the wrong JSON type", f"{B}/plug/child_lock/set", b'{"a":1}', "reject", "invalid_value"),
    ("command for a read-only property", f"{B}/plug/energy/set", b"0", "reject", "read_only"),
    ("input for the reserved id bridge", f"{B}/device/bridge/input", b'{"type":"connected"}', None, None),
    ("input for an id of 300 bytes", f"{B}/device/{'x' * 300}/input", b'{"type":"connected"}', None, None),
    ("add: not JSON", f"{B}/bridge/devices/add", b"{", "response", None),
    ("add: no id", f"{B}/bridge/devices/add", add({"description": PLUG_DESCRIPTION}, "c-noid"), "response", "c-noid"),
    ("add: id with +", f"{B}/bridge/devices/add", add({"id": "a+b", "description": PLUG_DESCRIPTION}, "c-plus"), "response", "c-plus"),
    ("add: id with #", f"{B}/bridge/devices/add", add({"id": "a#", "description": PLUG_DESCRIPTION}, "c-hash"), "response", "c-hash"),
    ("add: id with /", f"{B}/bridge/devices/add", add({"id": "a/b", "description": PLUG_DESCRIPTION}, "c-slash"), "response", "c-slash"),
    ("add: id with a control character", f"{B}/bridge/devices/add",
     add({"id": "a\nb", "description": PLUG_DESCRIPTION}, "c-ctl"), "response", "c-ctl"),
    ("add: id of 1000 bytes", f"{B}/bridge/devices/add",
     add({"id": "y" * 1000, "description": PLUG_DESCRIPTION}, "c-long"), "response", "c-long"),
    ("add: the reserved id bridge", f"{B}/bridge/devices/add",
     add({"id": "bridge", "description": PLUG_DESCRIPTION}, "c-bridge"), "response", "c-bridge"),
    ("add: the reserved id device", f"{B}/bridge/devices/add",
     add({"id": "device", "description": PLUG_DESCRIPTION}, "c-device"), "response", "c-device"),
    ("add: an id already served, with another description", f"{B}/bridge/devices/add",
     add({"id": "plug", "description": CURTAIN_DESCRIPTION}, "c-dup"), "response", "c-dup"),
    ("add: a description that is not an object", f"{B}/bridge/devices/add",
     add({"id": "n1", "description": "plug"}, "c-desc"), "response", "c-desc"),
    ("add: options of the wrong type", f"{B}/bridge/devices/add",
     add({"id": "n2", "description": PLUG_DESCRIPTION, "options": "yes"}, "c-opts"), "response", "c-opts"),
    ("remove: an unknown id", f"{B}/bridge/devices/remove", {"id": "ghost", "correlation": "c-rm"}, "response", "c-rm"),
    ("remove: no id", f"{B}/bridge/devices/remove", {"correlation": "c-rm2"}, "response", "c-rm2"),
    ("remove: the reserved id bridge", f"{B}/bridge/devices/remove", {"id": "bridge", "correlation": "c-rm3"}, "response", "c-rm3"),
]


@pytest.fixture(scope="module")
def serving(tmp_path_factory):
    found, missing = harness.binaries()
    if missing or not harness.mosquitto_path():
        import os
        if os.environ.get("KOVI_BRIDGE"):
            pytest.fail(f"missing: {missing}")
        pytest.skip(f"missing: {missing}")
    directory = tmp_path_factory.mktemp("bad_inputs")
    broker = harness.Broker(directory / "broker").start()
    hub = harness.Hub(broker)
    bridge = harness.Bridge(found["bridge"], directory / "bridge", broker, ["plug"], max_payload=MAX_PAYLOAD)
    bridge.start(hub)
    mark = hub.mark()
    for step in harness.read_session(harness.SESSIONS / "smart_plug.jsonl")[:2]:
        harness.publish_input(hub, "plug", step["input"])
    hub.wait_topic(f"{B}/plug/energy", mark)
    state = {"energy": 0}
    yield broker, hub, bridge, state
    code = bridge.stop()
    hub.close()
    broker.stop()
    assert code == 0, f"kovi-bridge ended with {code}:\n{bridge.log_tail()}"


@pytest.mark.parametrize("case, topic, payload, answered_on, says", CASES, ids=[c[0] for c in CASES])
def test_a_bad_input_is_answered_and_the_bridge_serves_on(case, topic, payload, answered_on, says, serving):
    broker, hub, bridge, state = serving
    mark = hub.mark()
    log_before = len(bridge.log_text())
    hub.publish(topic, payload)

    if answered_on == "error":
        device_id = topic.split("/")[2] if topic.startswith(f"{B}/device/") else topic.split("/")[1]
        m = hub.wait_topic(f"{B}/{device_id}/error", mark)
        answer = m.json()
        assert isinstance(answer, dict) and isinstance(answer.get("error"), str) and answer["error"], answer
        assert "input" in answer, answer
        assert len(m.payload) <= MAX_PAYLOAD, f"the error answer is {len(m.payload)} bytes, over max_payload"
    elif answered_on == "reject":
        device_id = topic.split("/")[1]
        m = hub.wait_topic(f"{B}/{device_id}/reject", mark)
        if says:
            assert m.json().get("code") == says, m.json()
    elif answered_on == "response":
        def ours(msg):
            if msg.topic != f"{B}/bridge/response":
                return False
            answer = msg.json()
            return says is None or answer.get("correlation") == says
        answer = hub.wait_for(ours, mark=mark, what=f"the response to {case}").json()
        assert answer.get("ok") is False, answer
        assert isinstance(answer.get("error"), str) and answer["error"], answer

    if answered_on in ("error", "response", None):
        harness.wait_until(lambda: LOG_FAULT.search(bridge.log_text()[log_before:]),
                           what=f"the log to tell of {case}")

    # It serves on: the plug's next report is taken.
    state["energy"] += 1
    harness.publish_input(hub, "plug", {"type": "message", "channel": "active",
                                        "json": {"17": 1, "t": 1718500000 + state["energy"]}})
    want = round(state["energy"] / 1000, 3)
    hub.wait_for(lambda m: m.topic == f"{B}/plug/energy" and m.json() == want, mark=mark,
                 what=f"the plug's energy {want} after {case}")
    assert bridge.running()

    # Nothing was published on a topic the bad input made up.
    ours = {topic, f"{B}/plug/energy", f"{B}/plug/power", f"{B}/device/plug/input"}
    made_up = [m for m in hub.since(mark) if m.topic not in ours
               and not m.topic.startswith((f"{B}/plug/", f"{B}/bridge/", f"{B}/ghost/"))]
    assert not made_up, f"published on topics of the bad input's making: {made_up}"
