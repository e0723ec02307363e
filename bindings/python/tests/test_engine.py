"""Engine: what crosses the boundary (text, numbers, the envelope), every
kind of failure answer, and the typed helpers' requests."""

from __future__ import annotations

import ctypes
import math
import pickle
from types import MappingProxyType
from typing import Any, Callable, Dict

import pytest

import kovi


class TestValuesCrossTheBoundary:
    """A value sent through "merge" comes back as the engine read it, so
    these show what the binding's encoding and decoding preserve."""

    @pytest.mark.parametrize(
        "value",
        [
            "Küche ☕ 🚪",  # sent as raw UTF-8, not \\u escapes
            "nul \u0000 inside",
            "quote \" backslash \\ newline \n tab \t",
            1,
            1.0,  # stays a float: the engine writes 1.0, not 1
            0.000001,
            1e16,
            -(2**63),
            2**64 - 1,
            True,
            None,
            [1, [2, [3]]],
            {"nested": {"deep": [{"x": 0.25}]}},
        ],
        ids=repr,
    )
    def test_value_round_trips(self, engine: kovi.Engine, value: Any) -> None:
        back = engine.eval({"op": "merge", "mappings": [{"v": value}]})["v"]
        assert back == value
        assert type(back) is type(value)

    def test_integer_keys_are_sent_as_text(self, engine: kovi.Engine) -> None:
        assert engine.eval({"op": "merge", "mappings": [{1: "a"}, {"1": "b", 2: "c"}]}) == {"1": "b", "2": "c"}

    def test_any_mapping_and_tuples_are_sent(self, engine: kovi.Engine) -> None:
        request = MappingProxyType({"op": "merge", "mappings": (MappingProxyType({"a": (1, 2)}),)})
        assert engine.eval(request) == {"a": [1, 2]}
        with pytest.raises(TypeError, match="not JSON serializable"):
            engine.eval({"op": "merge", "mappings": [{"a": {1, 2}}]})

    @pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
    def test_non_finite_numbers_are_refused_before_the_engine(self, engine: kovi.Engine, bad: float) -> None:
        with pytest.raises(ValueError):
            engine.eval({"op": "merge", "mappings": [{"x": bad}]})

    def test_eval_text_returns_the_envelope_unparsed(self, engine: kovi.Engine) -> None:
        assert engine.eval_text('{"op":"merge","mappings":[{"a":"ä"}]}') == '{"ok":true,"value":{"a":"ä"}}'
        assert engine.eval_text('{"op":"nope"}') == '{"ok":false,"error":"unknown engine operation"}'

    @pytest.mark.parametrize(
        "text, error",
        [
            ("", "EOF while parsing a value at line 1 column 0"),
            ('{"op":"merge"} 5', "trailing characters at line 1 column 16"),
            ("[" * 129 + "]" * 129, "recursion limit exceeded at line 1 column 129"),
            ('{"op":"merge",}', "trailing comma at line 1 column 15"),
        ],
    )
    def test_eval_text_carries_reader_errors(self, engine: kovi.Engine, text: str, error: str) -> None:
        assert engine.eval_text(text) == '{"ok":false,"error":"%s"}' % error

    def test_invalid_utf8_bytes_are_the_engines_to_refuse(self, engine: kovi.Engine) -> None:
        assert engine.eval_bytes(b"\xc3\x28") == b'{"ok":false,"error":"invalid UTF-8"}'

    @pytest.mark.parametrize("call", ["eval_text", "eval_bytes"])
    def test_a_nul_in_request_text_is_refused(self, engine: kovi.Engine, call: str) -> None:
        text = '{"op":"merge"}\0{"op":"other"}'
        with pytest.raises(ValueError, match="NUL"):
            getattr(engine, call)(text if call == "eval_text" else text.encode())


# Each case: a request built from the fixtures, and the engine's message.
ERROR_CASES: Dict[str, tuple] = {
    "empty request": (lambda f: {}, "unknown engine operation"),
    "operation with a capital": (lambda f: {"op": "Merge"}, "unknown engine operation"),
    "operation not a string": (lambda f: {"op": 5}, "unknown engine operation"),
    "ruled without rules": (lambda f: {"op": "classify", "device": f["plug"]}, "rules are required or rules_id is not registered"),
    "unregistered rules_id": (
        lambda f: {"op": "classify", "rules_id": "python-binding-tests/none", "device": f["plug"]},
        "rules are required or rules_id is not registered",
    ),
    "install with an empty id": (
        lambda f: {"op": "install_rules", "rules_id": "", "rules": f["starter"]},
        "rules_id must be a nonempty string",
    ),
    "remove without an id": (lambda f: {"op": "remove_rules"}, "rules_id must be a nonempty string"),
    "pack of another version": (
        lambda f: {"op": "install_rules", "rules_id": "python-binding-tests/v2", "rules": {"version": 2}},
        "unsupported rule version",
    ),
    "pack missing a section": (
        lambda f: {"op": "install_rules", "rules_id": "python-binding-tests/v1", "rules": {"version": 1}},
        'rules : missing "platforms"',
    ),
    "another pack under a taken id": (
        lambda f: {"op": "install_rules", "rules_id": f["starter_id"], "rules": f["other_pack"]},
        "rule id already registered with different content",
    ),
    "options of the wrong type": (
        lambda f: {"op": "create", "rules_id": f["starter_id"], "device": f["plug"], "options": 5},
        "options: invalid type: integer `5`, expected struct DriverOptions",
    ),
    "device without id": (
        lambda f: {"op": "create", "rules_id": f["starter_id"], "device": {}},
        "device needs id",
    ),
    "unknown override key": (
        lambda f: {
            "op": "create",
            "rules_id": f["starter_id"],
            "device": f["plug"],
            "options": {"overrides": {f["plug"]["id"]: {"bogus": 1}}},
        },
        "override: a83f0c5e17d94b62: unknown key bogus",
    ),
    "now not a number": (
        lambda f: {"op": "handle", "rules_id": f["starter_id"], "driver": f["state"], "now": "soon", "input": {"type": "connected"}},
        "now must be a finite number supplied by the host",
    ),
    "now missing": (
        lambda f: {"op": "handle", "rules_id": f["starter_id"], "driver": f["state"], "input": {"type": "connected"}},
        "now must be a finite number supplied by the host",
    ),
    "input of no known kind": (
        lambda f: {"op": "handle", "rules_id": f["starter_id"], "driver": f["state"], "now": 1, "input": {"type": "wave"}},
        "input: unknown variant `wave`, expected one of `connected`, `disconnected`, `message`, `command`, `timer`, `describe`",
    ),
    "report on an unknown channel": (
        lambda f: {
            "op": "handle",
            "rules_id": f["starter_id"],
            "driver": f["state"],
            "now": 1,
            "input": {"type": "message", "channel": "loud", "json": {}},
        },
        "input: unknown variant `loud`, expected one of `active`, `passive`, `state`",
    ),
    "command without prop": (
        lambda f: {"op": "handle", "rules_id": f["starter_id"], "driver": f["state"], "now": 1, "input": {"type": "command"}},
        "input: missing field `prop`",
    ),
    "driver of another pack": (
        lambda f: {"op": "handle", "rules": f["other_pack"], "driver": f["state"], "now": 1, "input": {"type": "connected"}},
        "driver rules do not match the supplied rule pack",
    ),
    "inconsistent driver state": (
        lambda f: {"op": "settings", "driver": dict(f["state"], values=[])},
        "invalid driver state",
    ),
    "driver state that does not read": (
        lambda f: {"op": "settings", "driver": dict(f["state"], seq="many")},
        'driver: invalid type: string "many", expected i64',
    ),
    "carry from nothing": (lambda f: {"op": "carry", "driver": f["state"], "old": {}}, "old: missing field `device`"),
}


class TestFailures:
    @pytest.fixture(scope="class")
    def facts(self, engine, starter, other_pack, starter_id, device) -> Dict[str, Any]:
        plug = device("smart_plug")
        return {
            "starter": starter,
            "other_pack": other_pack,
            "starter_id": starter_id,
            "plug": plug,
            "state": engine.create(plug, rules_id=starter_id),
        }

    @pytest.mark.parametrize("make, message", list(ERROR_CASES.values()), ids=list(ERROR_CASES))
    def test_engine_message_is_raised_exactly(self, engine: kovi.Engine, facts, make, message: str) -> None:
        with pytest.raises(kovi.EngineError) as caught:
            engine.eval(make(facts))
        assert caught.value.message == message
        assert str(caught.value) == message
        assert isinstance(caught.value, kovi.KoviError)

    def test_engine_error_survives_pickling(self) -> None:
        copy = pickle.loads(pickle.dumps(kovi.EngineError("invalid driver state")))
        assert (type(copy), copy.message) == (kovi.EngineError, "invalid driver state")

    def test_a_refusal_is_an_answer_not_an_error(self, engine: kovi.Engine, facts) -> None:
        desc = facts["state"]["assembly"]["descriptor"]
        assert engine.check(desc, {}, "power", 5) == {"reject": "read_only", "reason": "power"}


RULED_HELPERS: Dict[str, Callable[..., Any]] = {
    "create": lambda e, f, **kw: e.create(f["plug"], **kw),
    "handle": lambda e, f, **kw: e.handle(f["state"], 1, {"type": "connected"}, **kw),
    "classify": lambda e, f, **kw: e.classify(f["plug"], **kw),
    "device_info": lambda e, f, **kw: e.device_info(f["plug"], **kw),
    "Driver.create": lambda e, f, **kw: kovi.Driver.create(e, f["plug"], **kw),
    "Driver.restore": lambda e, f, **kw: kovi.Driver.restore(e, f["state"], **kw),
}


class TestHelpers:
    @pytest.fixture(scope="class")
    def facts(self, engine, starter, starter_id, device) -> Dict[str, Any]:
        plug = device("smart_plug")
        return {"starter": starter, "starter_id": starter_id, "plug": plug, "state": engine.create(plug, rules_id=starter_id)}

    @pytest.mark.parametrize("call", list(RULED_HELPERS.values()), ids=list(RULED_HELPERS))
    def test_exactly_one_of_rules_and_rules_id(self, engine: kovi.Engine, facts, call) -> None:
        with pytest.raises(ValueError, match="rules or rules_id is required"):
            call(engine, facts)
        with pytest.raises(ValueError, match="not both"):
            call(engine, facts, rules=facts["starter"], rules_id=facts["starter_id"])
        call(engine, facts, rules=facts["starter"])
        call(engine, facts, rules_id=facts["starter_id"])

    def test_inline_pack_and_registered_pack_create_the_same_driver(self, engine: kovi.Engine, facts) -> None:
        assert engine.create(facts["plug"], rules=facts["starter"]) == facts["state"]

    def test_registry_round_trip(self, engine: kovi.Engine, starter) -> None:
        rules_id = "python-binding-tests/registry"
        assert engine.install_rules(rules_id, starter) is True
        assert engine.install_rules(rules_id, starter) is True  # same content again
        assert [p["key"] for p in engine.classify({"id": "x"}, rules_id=rules_id)] == []
        assert engine.remove_rules(rules_id) is True
        assert engine.remove_rules(rules_id) is False
        with pytest.raises(kovi.EngineError, match="^rules are required or rules_id is not registered$"):
            engine.classify({"id": "x"}, rules_id=rules_id)

    def test_create_passes_the_options(self, engine: kovi.Engine, facts) -> None:
        plain = engine.create(facts["plug"], rules_id=facts["starter_id"])
        with_settings = engine.create(facts["plug"], {"device_settings": True}, rules_id=facts["starter_id"])
        assert plain["switches"] == {}
        assert with_settings["switches"] == {"delta_accept_passive": [-1, "accept_passive"]}
        positional = engine.create(facts["plug"], [None, True, {}, False, False, {}, True], rules_id=facts["starter_id"])
        assert positional["switches"] == with_settings["switches"]

    def test_handle_returns_state_and_outputs(self, engine: kovi.Engine, facts) -> None:
        state, outputs = engine.handle(facts["state"], 1, {"type": "connected"}, rules_id=facts["starter_id"])
        assert [o["type"] for o in outputs] == ["descriptor"]
        assert (state["linked"], state["described"]) == (True, True)
        assert facts["state"]["linked"] is False  # the state sent is not touched

    def test_classify_passes_platforms(self, engine: kovi.Engine, facts) -> None:
        every = engine.classify(facts["plug"], rules_id=facts["starter_id"])
        assert [(p["platform"], p["key"]) for p in every] == [
            ("switch", "switch_1"),
            ("switch", "child_lock"),
            ("select", "relay_status"),
            ("sensor", "power"),
            ("sensor", "current"),
            ("sensor", "voltage"),
            ("energy", "energy"),
        ]
        sensors = engine.classify(facts["plug"], None, ["sensor"], rules_id=facts["starter_id"])
        assert [p["key"] for p in sensors] == ["power", "current", "voltage"]

    def test_device_info_uses_the_packs_quirk_unless_given_one(self, engine: kovi.Engine, facts, device) -> None:
        quirky = device("wall_switch_quirk")
        assert engine.device_info(quirky, rules_id=facts["starter_id"]) == {
            "manufacturer": "Acme",
            "model": "Wall Switch 2-gang (rev. B)",
            "model_id": "sw2g07",
        }
        assert engine.device_info(quirky, {"manufacturer": "Other"}, rules_id=facts["starter_id"])["model"] == "Wall Switch 2-gang"

    @pytest.mark.parametrize(
        "prop, value, answer",
        [
            ("switch", "ON", {"accept": True}),
            ("switch", 1.0, {"reject": "invalid_value", "reason": "not a boolean: 1.0"}),
            ("power_on_state", "last", {"accept": "last"}),
            ("power_on_state", "never", {"reject": "invalid_value", "reason": 'not one of ["power_off","power_on","last"]'}),
            ("energy", 3, {"reject": "read_only", "reason": "energy"}),
            ("nothing", 3, {"reject": "unknown_property", "reason": "nothing"}),
        ],
    )
    def test_check(self, engine: kovi.Engine, facts, prop: str, value: Any, answer: Dict[str, Any]) -> None:
        descriptor = facts["state"]["assembly"]["descriptor"]
        assert engine.check(descriptor, {}, prop, value) == answer


class TestHostBuffers:
    def test_alloc_and_dealloc_keep_whole_addresses(self, engine: kovi.Engine) -> None:
        library = engine.library
        assert library.alloc(0) is None
        library.dealloc(None, 16)  # does nothing
        sizes = [1, 4096, 3 * 2**20]
        buffers = [(library.alloc(size), size) for size in sizes]
        for address, size in buffers:
            assert address  # a full 64-bit pointer, not a truncated int
            ctypes.memset(address, 0x5A, size)
            assert ctypes.string_at(address + size - 1, 1) == b"\x5a"
        for address, size in buffers:
            library.dealloc(address, size)
