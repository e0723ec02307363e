"""The driver state kept as the engine's bytes: how a step's answer is split
into the state's bytes and the outputs, that the bytes a Driver holds are
exactly the engine's after any number of steps, that the state is decoded
only when read, and the forms a host may hand a state in."""

from __future__ import annotations

import json
import random
from typing import Any, Callable, Dict, List, Optional, Tuple

import pytest

import kovi
from kovi import _driver
from kovi._driver import split_step_answer

from test_driver import CURTAIN_STATE_REPORT, PLUG_STATE_REPORT

HEAD = b'{"ok":true,"value":{"driver":'
MARKER = ',"outputs":['


def compact(value: Any) -> bytes:
    """JSON as the engine writes it: compact, UTF-8 as is."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def step_answer(state: bytes, outputs: bytes) -> bytes:
    return HEAD + state + b',"outputs":' + outputs + b"}}"


def object_end(text: bytes, start: int) -> int:
    """Where the JSON object opening at ``start`` ends, found by matching
    brackets outside strings: another way to the state's bytes than the
    binding's, with nothing decoded."""
    depth, in_string, escaped = 0, False, False
    for i in range(start, len(text)):
        c = text[i]
        if in_string:
            if escaped:
                escaped = False
            elif c == 0x5C:  # backslash
                escaped = True
            elif c == 0x22:
                in_string = False
        elif c == 0x22:
            in_string = True
        elif c in b"[{":
            depth += 1
        elif c in b"]}":
            depth -= 1
            if depth == 0:
                return i + 1
    raise AssertionError("unbalanced JSON")


# -- splitting an answer ---------------------------------------------------

# (state, outputs) of a step's answer, as values; each is written compactly
# and the answer split again.
SPLIT_CASES: Dict[str, Tuple[Any, Any]] = {
    "no outputs": ({"seq": 1}, []),
    "empty state": ({}, [{"type": "value", "prop": "power", "value": 1.5}]),
    "state with an outputs member": ({"outputs": [1, 2], "seq": 3}, [{"type": "absent", "prop": "x"}]),
    "state ending in an outputs member": ({"seq": 3, "outputs": [{"outputs": []}]}, []),
    "outputs deep in the state": ({"a": {"b": [{"c": 1, "outputs": [[], {"d": 2, "outputs": [3]}]}]}}, []),
    "output with an outputs member": ({"seq": 1}, [{"type": "event", "outputs": [1]}]),
    "last output ends in an outputs member": ({"seq": 1}, [{"type": "x"}, {"type": "event", "outputs": []}]),
    "outputs members nested in outputs": (
        {"seq": 1},
        [{"type": "event", "data": {"k": 1, "outputs": [{"j": 2, "outputs": [[], {"i": 3, "outputs": []}]}]}}],
    ),
    "outputs members everywhere": (
        {"x": 0, "outputs": [{"y": 0, "outputs": []}]},
        [{"x": 0, "outputs": [{"y": 0, "outputs": []}]}],
    ),
    "the marker in a state string": ({"name": MARKER + "]}]}}", "n": 1}, []),
    "the marker in an output string": ({"seq": 1}, [{"type": "reject", "prop": MARKER, "reason": MARKER + "]}}"}]),
    "a whole answer in a string": ({"s": step_answer(b"{}", b"[]").decode()}, [step_answer(b"{}", b"[1]").decode()]),
    "strings ending in a backslash": ({"a": "\\", "outputs": ["\\"]}, [{"b": "x\\", "outputs": ["\\\\"]}]),
    "quotes and brackets in strings": ({"a": '"]}', "b": "[{"}, [{"c": '","outputs":[', "d": "\"'"}]),
    "a key that is the marker": ({MARKER: [1]}, [{MARKER: [2]}]),
    "text beyond ASCII": ({"name": "Küche ☕ 🚪"}, [{"type": "value", "prop": "name", "value": "Bad 🛁"}]),
    "outputs that are not objects": ({"seq": 1}, [[], [[]], "outputs", None, 1.5]),
}


@pytest.mark.parametrize("state, outputs", list(SPLIT_CASES.values()), ids=list(SPLIT_CASES))
def test_split_takes_the_real_outputs_member(state: Any, outputs: Any) -> None:
    state_bytes = compact(state)
    answer = step_answer(state_bytes, compact(outputs))
    assert json.loads(answer)["value"] == {"driver": state, "outputs": outputs}  # the case is a real answer
    split = split_step_answer(answer)
    assert split is not None
    assert split[0] == state_bytes
    assert split[1] == outputs


def random_value(rng: random.Random, depth: int) -> Any:
    """A JSON value rich in "outputs" members, marker strings, escapes and
    arrays."""
    kind = rng.randrange(10 if depth < 4 else 4)
    if kind == 0:
        return rng.choice([MARKER, MARKER + "]}}", "\\", '"', "outputs", ",", "ü☕", ""])
    if kind == 1:
        return rng.choice([0, -1, 2.5, True, False, None])
    if kind == 2:
        return []
    if kind == 3:
        return {}
    if kind < 7:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(1, 4))]
    keys = ["outputs", "driver", "a", MARKER, "outputs\\"]
    return {rng.choice(keys): random_value(rng, depth + 1) for _ in range(rng.randrange(1, 4))}


def test_split_agrees_with_a_full_decode_on_random_answers() -> None:
    rng = random.Random(20240615)
    for _ in range(2000):
        state = {"seq": 1, **{"outputs" if rng.random() < 0.5 else "a": random_value(rng, 0)}}
        outputs = [random_value(rng, 0) for _ in range(rng.randrange(0, 4))]
        answer = step_answer(compact(state), compact(outputs))
        split = split_step_answer(answer)
        assert split is not None, answer
        assert split[0] == compact(state), answer
        assert split[1] == outputs, answer
        assert object_end(answer, len(HEAD)) == len(HEAD) + len(split[0])


@pytest.mark.parametrize(
    "answer",
    [
        b'{"ok":false,"error":"invalid driver state"}',
        b'{"ok":true,"value":{"outputs":[],"driver":{}}}',  # members in another order
        b'{"ok":true,"value":{"driver":{"seq":1}}}',
        b'{"ok":true,"value":{"driver":{},"outputs":{}}}',
        b'{"ok":true,"value":{"driver":{},"outputs":[]},"more":1}',
        b'{"ok":true,"value":{"driver":{},"outputs":[] }}',
        b'{"ok":true,"value":{"driver":{},"outputs":[}}',
        b"",
    ],
    ids=repr,
)
def test_split_leaves_other_answers_to_a_full_decode(answer: bytes) -> None:
    assert split_step_answer(answer) is None


# -- whole sessions, byte for byte ------------------------------------------

Step = Tuple[float, Dict[str, Any]]


def plain_session(engine: kovi.Engine, rules_id: str, state: bytes, steps: List[Step]) -> List[Tuple[bytes, Any]]:
    """The steps run by concatenation alone: each request built around the
    previous state's bytes, the next state's bytes cut from the answer by
    matching brackets. Nothing of the state is decoded or encoded."""
    prefix = b'{"op":"handle","rules_id":' + compact(rules_id) + b',"driver":'
    seen = []
    for now, input in steps:
        answer = engine.eval_bytes(prefix + state + b',"now":' + compact(now) + b',"input":' + compact(input) + b"}")
        assert answer.startswith(HEAD), answer[:200]
        state = answer[len(HEAD) : object_end(answer, len(HEAD))]
        value = json.loads(answer)["value"]
        assert list(value) == ["driver", "outputs"]  # what the binding's split relies on
        seen.append((state, value["outputs"]))
    return seen


def message(channel: str, dps: Dict[str, Any]) -> Dict[str, Any]:
    return {"type": "message", "channel": channel, "json": dps}


def command(prop: str, value: Any) -> Dict[str, Any]:
    return {"type": "command", "prop": prop, "value": value}


def plug_steps(count: int) -> List[Step]:
    steps: List[Step] = [(0.0, {"type": "connected"}), (0.5, message("state", PLUG_STATE_REPORT))]
    energy = 0
    for i in range(1, count):
        energy += i % 7
        steps.append((float(i), message("active", {"19": 1000 + (i * 37) % 2000, "17": energy, "t": 1000 + i})))
        if i % 50 == 0:
            steps.append((i + 0.25, command("switch", i % 100 == 0)))
            steps.append((i + 0.5, command(MARKER + "]}}", 1)))  # refused, the name echoed in the outputs
            steps.append((i + 0.75, command("switch", MARKER)))
        if i % 170 == 0:
            steps.append((i + 0.8, {"type": "disconnected"}))
            steps.append((i + 0.9, {"type": "connected"}))
    return steps


CURTAIN_STEPS: List[Step] = [
    (0, {"type": "connected"}),
    (0.5, message("state", CURTAIN_STATE_REPORT)),
    (10, command("target", 80)),
    (10.4, message("active", {"2": 80, "t": 1718470010})),
    (12.5, message("active", {"3": 41, "t": 1718470012})),
    (13, command("target", 150)),
    (18.5, {"type": "timer", "name": "c0:settle"}),
    (19, {"type": "describe", "seed": [{"type": "disconnected"}, {"type": "connected"}]}),
]


def renamed(device: Dict[str, Any]) -> Dict[str, Any]:
    """The device with a name that puts non-ASCII text and the marker in
    the state."""
    return dict(device, name="Küche ☕ " + MARKER + '"]}}')


SESSIONS: Dict[str, Tuple[str, Callable[[Dict[str, Any]], Dict[str, Any]], List[Step]]] = {
    "plug": ("smart_plug", renamed, plug_steps(400)),
    "curtain": ("curtain", renamed, CURTAIN_STEPS),
    "curtain as described": ("curtain", lambda d: d, CURTAIN_STEPS),
}


@pytest.mark.parametrize("name, change, steps", list(SESSIONS.values()), ids=list(SESSIONS))
def test_the_driver_holds_the_engines_bytes_after_every_step(
    engine: kovi.Engine, starter_id: str, device, name: str, change, steps: List[Step]
) -> None:
    described = change(device(name))
    driver = kovi.Driver.create(engine, described, rules_id=starter_id)
    created = engine.eval_bytes(b'{"op":"create","rules_id":' + compact(starter_id) + b',"device":' + compact(described) + b"}")
    first = created[len(HEAD) : object_end(created, len(HEAD))]
    assert driver.state_bytes == first
    expected = plain_session(engine, starter_id, first, steps)
    old_state = json.loads(first)  # the state as dicts, sent through Engine.handle
    for n, ((now, input), (state, outputs)) in enumerate(zip(steps, expected)):
        assert driver.step(now, input) == outputs, (n, now, input)
        assert driver.state_bytes == state, (n, now, input)
        old_state, old_outputs = engine.handle(old_state, now, input, rules_id=starter_id)
        assert old_outputs == outputs
        if n % 7 == 0:  # read as a value now and then: the same state
            assert driver.state == old_state == json.loads(state)
    assert driver.state == json.loads(expected[-1][0]) == old_state
    assert driver.state_text == expected[-1][0].decode("utf-8")


def test_outputs_nested_in_outputs_through_a_step(engine: kovi.Engine, starter_id: str, device, engine_calls) -> None:
    """Answers the starter pack never gives, fed through a Driver's step:
    the state's bytes are taken as they are and sent back verbatim."""
    answers = [
        step_answer(b'{"seq":1,"outputs":[{"outputs":[]}]}', b'[{"type":"event","x":1,"outputs":[{"a":1,"outputs":[]}]}]'),
        step_answer(b'{"seq":2,"n":"' + MARKER.replace('"', '\\"').encode() + b'"}', b'[{"type":"x","outputs":[]}]'),
    ]
    driver = kovi.Driver.create(engine, device("smart_plug"), rules_id=starter_id)
    calls = engine_calls(driver, answers)
    assert driver.connected(1) == [{"type": "event", "x": 1, "outputs": [{"a": 1, "outputs": []}]}]
    assert driver.state_bytes == b'{"seq":1,"outputs":[{"outputs":[]}]}'
    assert driver.timer(2, "t") == [{"type": "x", "outputs": []}]
    assert calls.requests[1] == (
        b'{"op":"handle","rules_id":' + compact(starter_id) + b',"driver":{"seq":1,"outputs":[{"outputs":[]}]},'
        b'"now":2,"input":{"type":"timer","name":"t"}}'
    )
    assert driver.state == {"seq": 2, "n": MARKER}
    assert calls.freed == calls.given  # every answer given back once


def steps_split(engine: kovi.Engine, answers: List[bytes], engine_calls) -> None:
    """Each answer, fed to a Driver's step, gives the state's bytes and the
    outputs split_step_answer gives."""
    driver = kovi.Driver.restore(engine, b"{}", rules_id="r")
    calls = engine_calls(driver, answers)
    for n, answer in enumerate(answers):
        split = split_step_answer(answer)
        assert split is not None, answer
        assert driver.step(n, {"type": "connected"}) == split[1], answer
        assert driver.state_bytes == split[0], answer
    assert calls.freed == calls.given


def test_a_step_splits_as_split_step_answer_does(engine: kovi.Engine, engine_calls) -> None:
    answers = [step_answer(compact(state), compact(outputs)) for state, outputs in SPLIT_CASES.values()]
    steps_split(engine, answers, engine_calls)


def test_a_step_splits_random_answers_as_split_step_answer_does(engine: kovi.Engine, engine_calls) -> None:
    rng = random.Random(20240616)
    answers = []
    for _ in range(500):
        state = {"seq": 1, **{"outputs" if rng.random() < 0.5 else "a": random_value(rng, 0)}}
        outputs = [random_value(rng, 0) for _ in range(rng.randrange(0, 4))]
        answers.append(step_answer(compact(state), compact(outputs)))
    steps_split(engine, answers, engine_calls)


# -- odd answers -------------------------------------------------------------

# An answer the engine should never give to a step, and what the step does.
ODD_ANSWERS: Dict[str, Tuple[Optional[bytes], Any]] = {
    "no answer at all": (None, (kovi.KoviError, "the engine returned no response")),
    "a failure": (b'{"ok":false,"error":"engine panic"}', (kovi.EngineError, "engine panic")),
    "no driver": (b'{"ok":true,"value":{"outputs":[]}}', (kovi.KoviError, "without a driver state")),
    "no outputs": (b'{"ok":true,"value":{"driver":{"seq":9}}}', (kovi.KoviError, "without a driver state")),
    "a value that is no object": (b'{"ok":true,"value":[1]}', (kovi.KoviError, "without a driver state")),
    "members in another order": (b'{"ok":true,"value":{"outputs":[{"type":"x"}],"driver":{"seq":9}}}', [{"type": "x"}]),
    "written with spaces": (b'{"ok": true, "value": {"driver": {"seq": 9}, "outputs": [{"type": "x"}]}}', [{"type": "x"}]),
    "outputs that are not UTF-8": (step_answer(b'{"seq":9}', b'[{"type":"\xff"}]'), (ValueError, "utf-8")),
    "outputs that are not JSON": (step_answer(b'{"seq":9}', b'[{"type":x}]'), (ValueError, "Expecting value")),
    "outputs cut short": (step_answer(b'{"seq":9}', b'[{"type":"x"}'), (ValueError, "Expecting")),
}


@pytest.mark.parametrize("answer, expected", list(ODD_ANSWERS.values()), ids=list(ODD_ANSWERS))
def test_an_odd_answer_is_decoded_whole_or_refused(
    engine: kovi.Engine, starter_id: str, device, engine_calls, answer: Optional[bytes], expected: Any
) -> None:
    driver = kovi.Driver.create(engine, device("smart_plug"), rules_id=starter_id)
    before_bytes, before = driver.state_bytes, driver.state
    calls = engine_calls(driver, [answer])
    if isinstance(expected, tuple):
        error, text = expected
        with pytest.raises(error, match=text):
            driver.connected(1)
        assert driver.state_bytes == before_bytes and driver.state is before
    else:
        assert driver.connected(1) == expected
        assert driver.state == {"seq": 9}
        assert driver.state_bytes == b'{"seq":9}'
    assert calls.freed == calls.given  # the answer given back, if there was one
    assert len(calls.given) == (0 if answer is None else 1)


@pytest.mark.parametrize(
    "answer, state_bytes",
    [
        (b'{"ok":true,"value":{"driver":{"seq":9,"n":"\\u00fc"}}}', b'{"seq":9,"n":"\\u00fc"}'),  # taken as written
        (b'{"ok": true, "value": {"driver": {"seq": 9, "n": "\\u00fc"}}}', '{"seq":9,"n":"ü"}'.encode()),
        (b'{"ok":true,"value":{"driver":{"seq":9,"n":"\\u00fc"},"more":{}}}', '{"seq":9,"n":"ü"}'.encode()),
    ],
    ids=["as the engine writes it", "with spaces", "with another member"],
)
def test_create_takes_the_state_from_any_answer(
    engine: kovi.Engine, starter_id: str, monkeypatch, answer: bytes, state_bytes: bytes
) -> None:
    monkeypatch.setattr(kovi.Library, "_call", lambda library, request: answer)
    driver = kovi.Driver.create(engine, {"id": "x"}, rules_id=starter_id)
    assert driver.state == {"seq": 9, "n": "ü"}
    assert driver.state_bytes == state_bytes


# -- the state as a value, decoded when read ---------------------------------


def test_the_state_is_decoded_only_when_read(engine: kovi.Engine, starter_id: str, device, monkeypatch) -> None:
    driver = kovi.Driver.create(engine, device("smart_plug"), rules_id=starter_id)
    decoded: List[Any] = []
    real = _driver._loads

    def counting(text: Any) -> Any:
        decoded.append(text)
        return real(text)

    monkeypatch.setattr(_driver, "_loads", counting)
    driver.connected(0)
    for i in range(20):
        driver.report(float(i + 1), {"19": 1000 + i, "t": 1000 + i})
    assert decoded == []  # twenty-one steps, no state decoded
    state = driver.state
    assert decoded == [driver.state_bytes]
    assert driver.state is state and driver.values is state["values"]  # kept until the next step
    assert len(decoded) == 1
    assert driver.values["power"] == 101.9
    driver.report(30, {"19": 1500, "t": 1030})
    assert state["seq"] == 20  # the old value is left as it was
    assert driver.state is not state and driver.state["seq"] == 21
    assert len(decoded) == 2


def test_changing_the_decoded_state_changes_no_step(engine: kovi.Engine, starter_id: str, device) -> None:
    driver = kovi.Driver.create(engine, device("smart_plug"), rules_id=starter_id)
    driver.connected(0)
    driver.report(0.5, PLUG_STATE_REPORT, "state")
    sent = driver.state_bytes
    driver.state["seq"] = 1000
    driver.state["values"].clear()
    assert driver.state_bytes == sent
    assert driver.report(1, {"19": 1200}) == [{"type": "value", "prop": "power", "value": 120}]
    assert driver.state["seq"] == 2 and driver.values["switch"] is True


# -- the state a host hands in -------------------------------------------------


@pytest.mark.parametrize(
    "form",
    [
        lambda s: json.loads(s),
        lambda s: s,
        lambda s: s.decode("utf-8"),
        lambda s: bytearray(s),
        lambda s: memoryview(s),
        lambda s: json.dumps(json.loads(s), indent=2),  # not compact: still one JSON object
    ],
    ids=["dict", "bytes", "str", "bytearray", "memoryview", "indented str"],
)
def test_a_state_restores_from_any_form(engine: kovi.Engine, starter_id: str, device, form) -> None:
    plug = kovi.Driver.create(engine, renamed(device("smart_plug")), rules_id=starter_id)
    plug.connected(0)
    plug.report(0.5, PLUG_STATE_REPORT, "state")
    twin = kovi.Driver.restore(engine, form(plug.state_bytes), rules_id=starter_id)
    assert twin.state == plug.state
    report = {"17": 250, "19": 1200, "t": 2000}
    assert twin.report(5, report) == plug.report(5, report)
    assert twin.state_bytes == plug.state_bytes
    assert engine.settings(form(plug.state_bytes)) == engine.settings(plug.state) == {}


@pytest.mark.parametrize(
    "text",
    [
        "",
        " ",
        "[]",
        '"state"',
        "null",
        "{",
        '{"seq":1} {"seq":2}',
        '{"seq":1},"rules_id":"other"',  # would change the request if spliced
        '{"seq":1}\x00',
        '{"name":"a\x00b"}',
        '{"seq":NaN}',
        '{"seq":Infinity}',
        '{"name":"\ud800"}',
        b'{"name":"\xff"}',
        b"\xef\xbb\xbf{}",  # a byte order mark
        '{"seq":1}'.encode("utf-16"),
        '{"seq":1}'.encode("utf-32-le"),
    ],
    ids=repr,
)
def test_state_text_that_is_not_one_json_object_is_refused(engine: kovi.Engine, starter_id: str, text: Any) -> None:
    with pytest.raises(ValueError):
        kovi.Driver.restore(engine, text, rules_id=starter_id)
    with pytest.raises(ValueError):
        engine.settings(text)


def test_a_state_that_is_json_but_no_driver_fails_its_first_step(engine: kovi.Engine, starter_id: str) -> None:
    driver = kovi.Driver.restore(engine, b'{"seq": 1}', rules_id=starter_id)
    with pytest.raises(kovi.EngineError, match="^driver: missing field"):
        driver.connected(1)
    assert driver.state_bytes == b'{"seq": 1}'  # as given, kept


def test_a_dict_state_that_is_not_json_fails_at_the_step(engine: kovi.Engine, starter_id: str, device) -> None:
    """As before the state was kept as bytes: the first step refuses it and
    keeps it."""
    state = dict(engine.create(device("smart_plug"), rules_id=starter_id), seq=float("nan"))
    driver = kovi.Driver.restore(engine, state, rules_id=starter_id)
    with pytest.raises(ValueError):
        driver.connected(1)
    with pytest.raises(ValueError):
        driver.state_bytes
    assert driver.state == state


@pytest.mark.parametrize(
    "device_of, options, message",
    [
        (lambda plug: {}, None, "device needs id"),
        (lambda plug: plug, 5, "options: invalid type: integer `5`, expected struct DriverOptions"),
    ],
    ids=["no id", "options of the wrong type"],
)
def test_a_create_that_fails_raises_the_engines_message(
    engine: kovi.Engine, starter_id: str, device, device_of, options: Any, message: str
) -> None:
    with pytest.raises(kovi.EngineError) as caught:
        kovi.Driver.create(engine, device_of(device("smart_plug")), options, rules_id=starter_id)
    assert caught.value.message == message


def test_an_inline_pack_is_sent_with_every_step(engine: kovi.Engine, starter, device) -> None:
    driver = kovi.Driver.create(engine, device("smart_plug"), rules=starter)
    assert [o["type"] for o in driver.connected(0)] == ["descriptor"]
    assert len(driver.report(0.5, PLUG_STATE_REPORT, "state")) == 6
    assert driver.report(1, {"19": 1200}) == [{"type": "value", "prop": "power", "value": 120}]
