"""The requests a Driver sends, byte for byte: every kind of input is sent
as the json module writes {"now": ..., "input": ...} after the state, what
is not JSON is refused before anything is sent, and the encoder the binding
writes requests with writes what the json module writes."""

from __future__ import annotations

import enum
import itertools
import json
import math
from types import MappingProxyType
from typing import Any, Callable, Dict, List, Mapping, Tuple

import pytest

import kovi
from kovi import _engine

STATE = b'{"seq":1,"name":"K\xc3\xbcche"}'
ANSWER = b'{"ok":true,"value":{"driver":' + STATE + b',"outputs":[]}}'  # the state as it was
MARKER = ',"outputs":['


def as_dict(value: Any) -> Dict[Any, Any]:
    if isinstance(value, Mapping):
        return dict(value)
    raise TypeError(f"Object of type {type(value).__name__} is not JSON serializable")


def plain_request(rules_id: str, now: Any, input: Any) -> bytes:
    """The request as the json module writes it, the state spliced in."""
    rest = json.dumps(
        {"now": now, "input": input}, separators=(",", ":"), ensure_ascii=False, allow_nan=False, default=as_dict
    )
    return b'{"op":"handle","rules_id":' + json.dumps(rules_id).encode() + b',"driver":' + STATE + b"," + rest[1:].encode()


class Hours(float):
    """A float that shows itself otherwise: the json module writes its value."""

    def __repr__(self) -> str:
        return "Hours()"


class Level(enum.IntEnum):
    HIGH = 3


NOWS = [0, 7, -3, 2.5, -0.0, 1e-7, 1e300, 1718470010.123, 2**70, Hours(1.5), Level.HIGH, True, None, "soon"]
DPS = [
    {},
    {"19": 1012, "17": 0, "t": 1718470000},
    {"1": True, "2": None, "3": "Küche ☕", "4": [1, {"a": []}], "5": 0.1},
    {1: 2.5, "t": 1},  # an integer id, sent as its text
    MappingProxyType({"1": False}),
    {MARKER: MARKER + "]}}", '"': "\\", "nul": "\x00"},
]
CHANNELS = ["active", "passive", "state", "loud", "", type("Channel", (str,), {})("active"), 5, None, ["active"]]
VALUES = [150, 2.5, "sideways", None, True, [1, 2], {"a": 1}, MARKER, "\u2028", Level.HIGH]

def calls() -> List[Tuple[str, Any, Callable[[kovi.Driver], Any], Any]]:
    """(label, now, the call on a driver, the input step would be given)."""
    cases = []
    for now in NOWS:
        cases += [
            (f"connected {now!r}", now, lambda d, now=now: d.connected(now), {"type": "connected"}),
            (f"disconnected {now!r}", now, lambda d, now=now: d.disconnected(now), {"type": "disconnected"}),
            (f"timer {now!r}", now, lambda d, now=now: d.timer(now, "c0:settle"), {"type": "timer", "name": "c0:settle"}),
            (
                f"report {now!r}",
                now,
                lambda d, now=now: d.report(now, {"19": 1012}),
                {"type": "message", "channel": "active", "json": {"19": 1012}},
            ),
        ]
    for n, dps in enumerate(DPS):
        for channel in CHANNELS:
            cases.append(
                (
                    f"report dps{n} {channel!r}",
                    1.5,
                    lambda d, dps=dps, channel=channel: d.report(1.5, dps, channel),
                    {"type": "message", "channel": channel, "json": dps},
                )
            )
        cases.append((f"report dps{n}", 1.5, lambda d, dps=dps: d.report(1.5, dps), {"type": "message", "channel": "active", "json": dps}))
    for value in VALUES:
        for prop in ["target", MARKER, "ü"]:
            cases.append(
                (
                    f"command {prop!r} {value!r}",
                    2,
                    lambda d, prop=prop, value=value: d.command(2, prop, value),
                    {"type": "command", "prop": prop, "value": value},
                )
            )
    for name in ["c0:settle", "", '"]}}', "\x00"]:
        cases.append((f"timer {name!r}", 3, lambda d, name=name: d.timer(3, name), {"type": "timer", "name": name}))
    seed = ({"type": "disconnected"}, MappingProxyType({"type": "connected"}))
    cases.append(("describe", 4, lambda d: d.describe(4, seed), {"type": "describe", "seed": list(seed)}))
    cases.append(("describe without seed", 4, lambda d: d.describe(4), {"type": "describe", "seed": []}))
    step_input = MappingProxyType({"type": "message", "channel": "state", "json": {"1": 1}})
    cases.append(("step", 5.25, lambda d: d.step(5.25, step_input), step_input))
    return cases


CALLS = calls()


@pytest.mark.parametrize("now, call, input", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_every_input_is_sent_as_the_json_module_writes_it(engine: kovi.Engine, engine_calls, now: Any, call, input: Any) -> None:
    driver = kovi.Driver.restore(engine, STATE, rules_id="plug-rules")
    sent = engine_calls(driver, itertools.repeat(ANSWER))
    assert call(driver) == []
    assert sent.requests == [plain_request("plug-rules", now, input)]
    assert driver.state_bytes == STATE


NOT_JSON: Dict[str, Tuple[Callable[[kovi.Driver, float], Any], type]] = {
    "connected": (lambda d, x: d.connected(x), ValueError),
    "disconnected": (lambda d, x: d.disconnected(x), ValueError),
    "report now": (lambda d, x: d.report(x, {"1": 1}), ValueError),
    "report now, other channel": (lambda d, x: d.report(x, {"1": 1}, "loud"), ValueError),
    "report value": (lambda d, x: d.report(1, {"1": x}), ValueError),
    "command now": (lambda d, x: d.command(x, "target", 1), ValueError),
    "command value": (lambda d, x: d.command(1, "target", [x]), ValueError),
    "timer": (lambda d, x: d.timer(x, "t"), ValueError),
    "describe": (lambda d, x: d.describe(1, [{"type": "message", "json": {"1": x}}]), ValueError),
    "step": (lambda d, x: d.step(x, {"type": "connected"}), ValueError),
}


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, Hours("nan")], ids=repr)
@pytest.mark.parametrize("call, error", list(NOT_JSON.values()), ids=list(NOT_JSON))
def test_nan_and_infinity_are_refused_before_anything_is_sent(engine: kovi.Engine, engine_calls, call, error, bad: float) -> None:
    driver = kovi.Driver.restore(engine, STATE, rules_id="plug-rules")
    sent = engine_calls(driver, itertools.repeat(ANSWER))
    with pytest.raises(error):
        call(driver, bad)
    assert sent.requests == []
    assert driver.state_bytes == STATE


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda d: d.report(1, {"1": {1, 2}}), TypeError),
        (lambda d: d.command(1, "target", object()), TypeError),
        (lambda d: d.timer(1, "\ud800"), UnicodeEncodeError),  # a lone surrogate is no UTF-8
        (lambda d: d.report(1, {"\udc00": 1}), UnicodeEncodeError),
    ],
    ids=["a set", "an object", "a lone surrogate", "a lone surrogate in a key"],
)
def test_other_values_that_are_not_json_are_refused_before_anything_is_sent(engine: kovi.Engine, engine_calls, call, error) -> None:
    driver = kovi.Driver.restore(engine, STATE, rules_id="plug-rules")
    sent = engine_calls(driver, itertools.repeat(ANSWER))
    with pytest.raises(error):
        call(driver)
    assert sent.requests == []


def test_a_huge_integer_is_sent_or_refused_as_the_json_module_does(engine: kovi.Engine, engine_calls) -> None:
    """Python limits the digits of an integer written as text (where it
    does, the json module refuses such a number)."""
    huge = 10**5000
    try:
        expected = [plain_request("plug-rules", huge, {"type": "connected"})]
    except ValueError:
        expected = []
    driver = kovi.Driver.restore(engine, STATE, rules_id="plug-rules")
    sent = engine_calls(driver, itertools.repeat(ANSWER))
    if expected:
        driver.connected(huge)
    else:
        with pytest.raises(ValueError):
            driver.connected(huge)
    assert sent.requests == expected


# -- the encoder ---------------------------------------------------------------

ENCODED = [
    {"op": "merge", "mappings": [{"a": 1}]},
    "Küche ☕ \x00 \u2028 \" \\",
    2.5,
    -0.0,
    1e300,
    2**70,
    True,
    None,
    Hours(0.5),
    Level.HIGH,
    [1, (2, 3), {"x": MappingProxyType({"y": []})}],
    {1: "a", 2.5: "b", False: "c", None: "d"},
    MappingProxyType({"a": 1}),
]


@pytest.mark.parametrize("value", ENCODED, ids=repr)
def test_requests_are_written_as_the_json_module_writes_them(value: Any) -> None:
    assert _engine._dumps(value) == json.dumps(
        value, separators=(",", ":"), ensure_ascii=False, allow_nan=False, default=as_dict
    )


@pytest.mark.parametrize("bad", [math.nan, math.inf, [1, {"x": -math.inf}]], ids=repr)
def test_the_encoder_refuses_nan_and_infinity(bad: Any) -> None:
    with pytest.raises(ValueError):
        _engine._dumps(bad)


def test_the_direct_encoder_is_used_where_the_json_module_has_one() -> None:
    if json.encoder.c_make_encoder is None:
        pytest.skip("this json module has no C encoder")
    assert _engine._dumps is not _engine._encoder.encode


REAL_MAKER = json.encoder.c_make_encoder


def make_encoder(change: Callable[[List[str]], List[str]]) -> Callable[..., Any]:
    """A stand-in for the json module's encoder maker whose encoders change
    what the real ones write."""

    def make(*args: Any) -> Callable[[Any, int], List[str]]:
        encoder = REAL_MAKER(*args)
        return lambda value, level: change(list(encoder(value, level)))

    return make


def another_signature(*args: Any) -> Any:
    raise TypeError(f"takes {len(args) + 1} arguments")


@pytest.mark.skipif(json.encoder.c_make_encoder is None, reason="this json module has no C encoder")
@pytest.mark.parametrize(
    "make",
    [
        None,
        another_signature,
        make_encoder(lambda chunks: [" ".join(chunks), " "]),
        make_encoder(lambda chunks: [c.replace("ü", "\\u00fc") for c in chunks]),
        make_encoder(lambda chunks: [c.replace("\\u0000", "\\u0001") for c in chunks]),
        lambda *args: REAL_MAKER(*args[:-1], True),  # NaN and infinity allowed
    ],
    ids=["no C encoder", "another signature", "writes spaces", "writes escapes", "writes NUL otherwise", "takes NaN"],
)
def test_the_encoder_falls_back_to_encode_when_the_direct_form_differs(monkeypatch, make) -> None:
    monkeypatch.setattr(json.encoder, "c_make_encoder", make)
    assert _engine._direct_encoder(_engine._encoder) is None
