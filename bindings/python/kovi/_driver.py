"""One device's driver, as a host keeps it."""

from __future__ import annotations

import threading
from typing import Any, Dict, List, Mapping, Optional, Sequence, Union, cast

from ._engine import Engine, JSONObject, ruled


class Driver:
    """The driver of one device: its state, and the steps that advance it.

    The engine keeps nothing per device; the whole driver lives in
    ``state``, a JSON object the host stores (for example in its database)
    and hands back with ``Driver.restore`` after a restart. Each step sends
    the state and one input, and takes the next state and the outputs the
    host must act on: property values, messages to send to the device,
    timers to set or cancel, refused commands.

    A step that fails (``EngineError``) leaves the state as it was. Steps
    on one ``Driver`` from several threads are taken one at a time, so
    each sees the state the previous one left.
    """

    __slots__ = ("_engine", "_state", "_request", "_lock")

    def __init__(
        self,
        engine: Engine,
        state: Mapping[str, Any],
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> None:
        """Wrap an existing driver state. Prefer ``Driver.create`` and
        ``Driver.restore``; exactly one of ``rules`` (a rule pack) and
        ``rules_id`` (a registered one, cheaper per step) is required."""
        self._engine = engine
        self._state: JSONObject = dict(state)
        self._request = ruled({"op": "handle"}, rules, rules_id)
        self._lock = threading.Lock()

    @classmethod
    def create(
        cls,
        engine: Engine,
        device: Mapping[str, Any],
        options: Union[Mapping[str, Any], Sequence[Any], None] = None,
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> "Driver":
        """Create the driver of a device description."""
        state = engine.create(device, options, rules=rules, rules_id=rules_id)
        return cls(engine, state, rules=rules, rules_id=rules_id)

    @classmethod
    def restore(
        cls,
        engine: Engine,
        state: Mapping[str, Any],
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> "Driver":
        """Take up a driver state the host stored earlier. The state is
        checked by the first step; a state that does not read or does not
        belong to the rule pack fails that step."""
        return cls(engine, state, rules=rules, rules_id=rules_id)

    @property
    def state(self) -> JSONObject:
        """The current driver state, to store. Treat it as read-only: each
        step replaces it with a new object rather than changing it."""
        return self._state

    @property
    def values(self) -> Dict[str, Any]:
        """The property values the host has been told, by property name."""
        return cast(Dict[str, Any], self._state["values"])

    @property
    def engine(self) -> Engine:
        """The engine the steps run on."""
        return self._engine

    def step(self, now: float, input: Mapping[str, Any]) -> List[JSONObject]:
        """Feed one input at host time ``now``; return the outputs.

        The state advances only when the step succeeds; an ``EngineError``
        leaves it unchanged. A refused command is not an error: it is a
        "reject" output.
        """
        with self._lock:
            request = dict(self._request, driver=self._state, now=now, input=input)
            value = self._engine.eval(request)
            self._state = value["driver"]
        return cast(List[JSONObject], value["outputs"])

    # -- one method per input kind -------------------------------------------

    def connected(self, now: float) -> List[JSONObject]:
        """The device link came up."""
        return self.step(now, {"type": "connected"})

    def disconnected(self, now: float) -> List[JSONObject]:
        """The device link went down: values become absent, timers are
        cancelled."""
        return self.step(now, {"type": "disconnected"})

    def report(self, now: float, dps: Mapping[Any, Any], channel: str = "active") -> List[JSONObject]:
        """A report from the device: raw DP values by DP id (integer ids
        are sent as their text), optionally with the device's timestamp
        under "t". ``channel`` is "active" (the device reported on its
        own), "passive" (it answered a query) or "state" (a full
        snapshot)."""
        return self.step(now, {"type": "message", "channel": channel, "json": dps})

    def command(self, now: float, prop: str, value: Any) -> List[JSONObject]:
        """The host asks to set property ``prop`` to ``value``."""
        return self.step(now, {"type": "command", "prop": prop, "value": value})

    def timer(self, now: float, name: str) -> List[JSONObject]:
        """A timer named in an earlier "set_timer" output expired."""
        return self.step(now, {"type": "timer", "name": name})

    def describe(self, now: float, seed: Sequence[Mapping[str, Any]] = ()) -> List[JSONObject]:
        """Send the descriptor if it was not sent yet, then run the
        ``seed`` inputs in order within the same step."""
        return self.step(now, {"type": "describe", "seed": list(seed)})

    def __repr__(self) -> str:
        device = self._state.get("device")
        name = device.get("id") if isinstance(device, dict) else None
        return f"<Driver {name!r} seq={self._state.get('seq')}>"
