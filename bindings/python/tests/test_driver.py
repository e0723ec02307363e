"""Driver: whole sessions of the starter pack's devices as a host drives
them, what happens to the state when a step is refused or fails, and the
state a host stores (restore, carry, settings)."""

from __future__ import annotations

import json
import math
from typing import Any, Dict, List

import pytest

import kovi

CURTAIN_STATE_REPORT = {"1": "stop", "2": 20, "3": 20, "8": "forward"}
PLUG_STATE_REPORT = {"1": True, "17": 0, "18": 452, "19": 1012, "20": 2302}


def value(prop: str, v: Any) -> Dict[str, Any]:
    return {"type": "value", "prop": prop, "value": v}


SETTLE = {"type": "set_timer", "name": "c0:settle", "after": 4.0}

# (time, method, arguments, outputs): the curtain from full-state report to
# a move the device reports step by step, until the settle timer says it
# stopped.
CURTAIN_SESSION = [
    (0.5, "report", (CURTAIN_STATE_REPORT, "state"), [
        value("available", True),
        value("cover_state", "stopped"),
        value("position", 20),
        value("target", 20),
        value("control", "stop"),
        value("motor_direction", "forward"),
    ]),
    (10.0, "command", ("target", 80), [{"type": "send_message", "channel": "set", "json": {"dps": {"2": 80}}}]),
    (10.4, "report", ({"2": 80, "t": 1718470010},), [value("cover_state", "opening"), SETTLE, value("target", 80)]),
    (12.5, "report", ({"3": 41, "t": 1718470012},), [SETTLE, value("position", 41)]),
    (14.5, "report", ({"3": 63, "t": 1718470014},), [SETTLE, value("position", 63)]),
    (18.5, "timer", ("c0:settle",), [value("cover_state", "stopped")]),
    (19.0, "timer", ("c0:settle",), []),  # no longer pending: ignored
]


@pytest.fixture
def curtain(engine: kovi.Engine, starter_id: str, device) -> kovi.Driver:
    return kovi.Driver.create(engine, device("curtain"), rules_id=starter_id)


@pytest.fixture
def plug(engine: kovi.Engine, starter_id: str, device) -> kovi.Driver:
    """The starter plug, on line after a full-state report."""
    driver = kovi.Driver.create(engine, device("smart_plug"), rules_id=starter_id)
    driver.connected(0)
    driver.report(0.5, PLUG_STATE_REPORT, "state")
    return driver


class TestCurtainSession:
    def test_connect_describes_the_curtain(self, curtain: kovi.Driver) -> None:
        [descriptor] = curtain.connected(0)
        assert descriptor["type"] == "descriptor"
        assert list(descriptor["desc"]["props"]) == [
            "available", "position", "target", "control", "motor_direction", "cover_state",
        ]
        assert curtain.state["linked"] is True
        assert curtain.connected(0.1) == []  # described once

    def test_move_and_settle(self, curtain: kovi.Driver) -> None:
        curtain.connected(0)
        for now, method, args, outputs in CURTAIN_SESSION:
            assert getattr(curtain, method)(now, *args) == outputs, (now, method, args)
            if method == "report" and SETTLE in outputs:
                assert curtain.state["timers"] == ["c0:settle"]
        assert curtain.state["timers"] == []
        assert curtain.values == {
            "available": True,
            "cover_state": "stopped",
            "position": 63,
            "target": 80,
            "control": "stop",
            "motor_direction": "forward",
        }

    def test_describe_with_seeds_is_one_step(self, curtain: kovi.Driver) -> None:
        outputs = curtain.describe(1, [{"type": "connected"}, {"type": "message", "channel": "state", "json": CURTAIN_STATE_REPORT}])
        assert [o["type"] for o in outputs] == ["descriptor"] + ["value"] * 6
        assert curtain.values["position"] == 20

    def test_disconnect_cancels_the_pending_timer(self, curtain: kovi.Driver) -> None:
        curtain.connected(0)
        for now, method, args, _ in CURTAIN_SESSION[:3]:
            getattr(curtain, method)(now, *args)
        outputs = curtain.disconnected(11)
        assert outputs[-2:] == [value("available", False), {"type": "cancel_timer", "name": "c0:settle"}]
        assert curtain.values == {"available": False}


class TestStateOnRefusalAndFailure:
    @pytest.mark.parametrize(
        "prop, v, code, reason",
        [
            ("target", 150, "out_of_range", "0..100"),
            ("motor_direction", "sideways", "invalid_value", 'not one of ["forward","back"]'),
            ("position", 10, "read_only", "position"),
            ("speed", 1, "unknown_property", "speed"),
        ],
    )
    def test_a_refused_command_keeps_the_state(self, curtain: kovi.Driver, prop: str, v: Any, code: str, reason: str) -> None:
        curtain.connected(0)
        curtain.report(0.5, CURTAIN_STATE_REPORT, "state")
        before = json.dumps(curtain.state)
        assert curtain.command(65, prop, v) == [{"type": "reject", "prop": prop, "code": code, "reason": reason}]
        assert json.dumps(curtain.state) == before

    def test_a_command_while_the_link_is_down_is_refused(self, curtain: kovi.Driver) -> None:
        assert curtain.command(1, "target", 50) == [
            {"type": "reject", "prop": "target", "code": "unavailable", "reason": "device link is down"}
        ]

    @pytest.mark.parametrize(
        "now, input, error",
        [
            (1, {"type": "wave"}, kovi.EngineError),
            (1, {"type": "message", "channel": "loud", "json": {}}, kovi.EngineError),
            ("soon", {"type": "connected"}, kovi.EngineError),
            (math.nan, {"type": "connected"}, ValueError),
        ],
    )
    def test_a_failed_step_keeps_the_state(self, curtain: kovi.Driver, now: Any, input: Dict[str, Any], error: type) -> None:
        curtain.connected(0)
        before = curtain.state
        with pytest.raises(error):
            curtain.step(now, input)
        assert curtain.state is before
        assert curtain.report(1, CURTAIN_STATE_REPORT, "state")[0] == value("available", True)

    def test_a_driver_of_another_pack_fails_every_step(self, engine: kovi.Engine, curtain: kovi.Driver, other_pack) -> None:
        moved = kovi.Driver.restore(engine, curtain.state, rules=other_pack)
        with pytest.raises(kovi.EngineError) as caught:
            moved.connected(1)
        assert caught.value.message == "driver rules do not match the supplied rule pack"
        assert moved.state == curtain.state


class TestStoredState:
    def test_restore_from_stored_text_continues_the_same(self, engine: kovi.Engine, starter_id: str, plug: kovi.Driver) -> None:
        stored = json.dumps(plug.state)
        twin = kovi.Driver.restore(engine, json.loads(stored), rules_id=starter_id)
        report = {"17": 250, "19": 1200, "t": 2000}
        assert twin.report(5, report) == plug.report(5, report) == [value("power", 120.0), value("energy", 0.25)]
        assert twin.state == plug.state

    def test_carry_keeps_the_report_count_and_energy_counter(self, engine: kovi.Engine, starter_id: str, plug: kovi.Driver, device) -> None:
        for i in range(1, 5):
            plug.report(float(i), {"17": 100 * i, "19": 1000 + i, "t": 1000 + i})
        assert plug.values["energy"] == 1  # 0.1 + 0.2 + 0.3 + 0.4 kWh
        fresh = engine.create(device("smart_plug"), rules_id=starter_id)
        carried = engine.carry(fresh, plug.state)
        assert carried["seq"] == plug.state["seq"] == 5
        old, new = plug.state["assembly"]["bindings"]["energy"], carried["assembly"]["bindings"]["energy"]
        assert (new["total"], new["last_ts"]) == (old["total"], old["last_ts"]) == (1000.0, 1004)
        # the new driver goes on counting where the old one stopped
        successor = kovi.Driver.restore(engine, carried, rules_id=starter_id)
        successor.connected(10)
        successor.report(10.5, {"17": 500, "t": 1010}, "state")
        assert successor.report(11, {"17": 500, "t": 1011})[-1] == value("energy", 1.5)

    def test_settings_round_trip_through_the_overrides(self, engine: kovi.Engine, starter_id: str, device) -> None:
        curtain_device = device("curtain")
        curtain = kovi.Driver.create(engine, curtain_device, {"device_settings": True}, rules_id=starter_id)
        assert engine.settings(curtain.state) == {}
        curtain.connected(0)
        assert curtain.command(1, "cover_invert_position", True) == [
            value("cover_invert_position", True),
            {"type": "settings_changed", "block": {"cover": {"invert_position": True}}},
        ]
        block = engine.settings(curtain.state)
        assert block == {"cover": {"invert_position": True}}
        # the host stores the block as the device's overrides; a new driver
        # starts from it and reports the same block
        options = {"device_settings": True, "overrides": {curtain_device["id"]: block}}
        recreated = engine.create(curtain_device, options, rules_id=starter_id)
        assert recreated["covers"][0]["settings"]["invert_position"] is True
        assert engine.settings(recreated) == block

    def test_delta_switch_round_trip(self, engine: kovi.Engine, starter_id: str, device) -> None:
        plug = kovi.Driver.create(engine, device("smart_plug"), {"device_settings": True}, rules_id=starter_id)
        plug.connected(0)
        outputs: List[Dict[str, Any]] = plug.command(1, "delta_accept_passive", "on")
        assert outputs == [
            value("delta_accept_passive", True),
            {"type": "settings_changed", "block": {"delta": {"accept_passive": True}}},
        ]
        assert engine.settings(plug.state) == {"delta": {"accept_passive": True}}
