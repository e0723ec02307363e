"""One device's driver, as a host keeps it.

The driver state is 5-40 KB of JSON that goes to the engine and comes back
on every step, while a step's input and outputs are a few hundred bytes. So
a ``Driver`` never decodes or encodes the state on the way: it keeps the
state as the exact bytes the engine answered and splices them into the next
request, and decodes only the outputs. The state is decoded only when the
host reads it as a value (``Driver.state``), once per step at most.
"""

from __future__ import annotations

import ctypes
import json
import threading
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union, cast

from ._engine import Engine, JSONObject, State, _dumps, _loads, read_state_text, ruled
from ._errors import EngineError, KoviError
from ._library import Library

# A step's answer is {"ok":true,"value":{"driver":STATE,"outputs":OUTPUTS}},
# written compactly with the members in that order.
_HEAD = b'{"ok":true,"value":{"driver":'
_TAIL = b"}}"
_OUTPUTS = b',"outputs":['
_OUTPUTS_VALUE = len(b',"outputs":')
_HEAD_SIZE = len(_HEAD)
_TAIL_SIZE = len(_TAIL)
# One JSON value at an index of a text: (value, where it ends); StopIteration
# when no value starts there, ValueError when it is not JSON.
_scan_value = json.JSONDecoder().scan_once


class _Answer(ctypes.c_char_p):
    """The engine's answer as a step reads it: ``value`` is its text, and
    the object itself is the pointer to give back to the engine. (A
    subclass, so that ctypes hands over the pointer rather than the text
    alone.)"""


def _step_functions(library: Library) -> Tuple[Any, Any]:
    """``kovi_engine_eval`` and ``kovi_engine_free`` as a step calls them:
    the first answers an ``_Answer``, the second takes it back. Neither
    converts its argument (ctypes passes bytes and an ``_Answer`` as the
    pointers they hold, which is all a step passes), so each call costs
    less than through the library's own declarations."""
    cdll = library._cdll
    eval_ = cdll["kovi_engine_eval"]  # a new function object, not the library's
    eval_.restype = _Answer
    free = cdll["kovi_engine_free"]
    free.restype = None
    return eval_, free


def split_step_answer(answer: bytes) -> Optional[Tuple[bytes, List[JSONObject]]]:
    """Split the answer to a successful "handle" into the state's bytes,
    untouched, and the decoded outputs; None when ``answer`` is not such
    an answer (a failure, or another shape).

    Only the outputs are decoded. Their place is found from the end: the
    last ``,"outputs":[`` whose text up to the closing ``}}`` is exactly
    one JSON array. That text cannot lie inside a JSON string (a quote in
    a string is escaped, and a string's closing quote is never followed by
    a bare word), so every candidate is a member named "outputs" holding an
    array. One inside STATE comes before the real member and is never
    reached; one nested inside OUTPUTS comes after it, but its array ends
    before the text does (what follows closes brackets it never opened).
    """
    if not (answer.startswith(_HEAD) and answer.endswith(_TAIL)):
        return None
    start = _HEAD_SIZE
    end = stop = len(answer) - _TAIL_SIZE
    while True:
        at = answer.rfind(_OUTPUTS, start, stop)
        if at < 0:
            return None
        try:
            text = answer[at + _OUTPUTS_VALUE : end].decode("utf-8")
            outputs, used = _scan_value(text, 0)
            if used == len(text):
                return answer[start:at], outputs
        except (ValueError, StopIteration):
            pass
        stop = at  # nested deeper than the real member (the marker cannot overlap itself)


def _number(now: Any) -> str:
    """``now`` as the request's encoder writes it (NaN and infinity
    refused by it)."""
    kind = type(now)
    if (kind is float or kind is int) and now - now == 0:  # not NaN nor infinite
        return repr(now)
    return _dumps(now)


# The request after the state is ',"now":NOW,"input":INPUT}'. Each kind of
# input has its constant members written out here, in the order step would
# write them; only NOW and the values the host gives are encoded per step.
_join = "".join
_NOW = ',"now":'
_INPUT = ',"input":'
_MESSAGE = {
    channel: ',"input":{"type":"message","channel":' + _dumps(channel) + ',"json":'
    for channel in ("active", "passive", "state")
}
_CONNECTED = ',"input":{"type":"connected"}}'
_DISCONNECTED = ',"input":{"type":"disconnected"}}'
_COMMAND = ',"input":{"type":"command","prop":'
_VALUE = ',"value":'
_TIMER = ',"input":{"type":"timer","name":'


class Driver:
    """The driver of one device: its state, and the steps that advance it.

    The engine keeps nothing per device; the whole driver lives in its
    state, a JSON object the host stores (for example in its database)
    and hands back with ``Driver.restore`` after a restart. Each step sends
    the state and one input, and takes the next state and the outputs the
    host must act on: property values, messages to send to the device,
    timers to set or cancel, refused commands.

    The state is held as the JSON bytes the engine wrote (``state_bytes``,
    the cheap form to store) and decoded only when read as a value
    (``state``).

    A step that fails (``EngineError``) leaves the state as it was. Steps
    on one ``Driver`` from several threads are taken one at a time, so
    each sees the state the previous one left.
    """

    __slots__ = ("_engine", "_state_bytes", "_state", "_prefix", "_eval", "_free", "_lock")

    def __init__(
        self,
        engine: Engine,
        state: State,
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> None:
        """Wrap an existing driver state: a mapping, or its JSON text as
        str or UTF-8 bytes (checked here to be one JSON object; other text
        is a ``ValueError``). Prefer ``Driver.create`` and
        ``Driver.restore``; exactly one of ``rules`` (a rule pack) and
        ``rules_id`` (a registered one, cheaper per step) is required.
        ``rules`` is encoded once, here."""
        if rules is not None:
            if rules_id is not None:
                raise ValueError("give either rules or rules_id, not both")
            prefix = '{"op":"handle","rules":' + _dumps(rules)
        elif rules_id is not None:
            prefix = '{"op":"handle","rules_id":' + _dumps(rules_id)
        else:
            raise ValueError("rules or rules_id is required")
        self._prefix = (prefix + ',"driver":').encode("utf-8")

        # One of the two forms is enough; the other is made when needed.
        self._state_bytes: Optional[bytes]
        self._state: Optional[JSONObject]
        if isinstance(state, (str, bytes, bytearray, memoryview)):
            self._state_bytes, self._state = read_state_text(state)
        else:
            # encoded by the first step, so that a state that is not JSON
            # fails there, as a step, rather than here
            self._state_bytes, self._state = None, dict(state)

        self._engine = engine
        library = engine.library
        self._eval, self._free = _step_functions(library)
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
        request = ruled({"op": "create", "device": device, "options": options}, rules, rules_id)
        answer = engine.library._call(_dumps(request).encode("utf-8"))
        data, state = _created_state(answer)
        driver = cls(engine, state, rules=rules, rules_id=rules_id)
        if data is not None:  # the engine's own bytes, from the first step on
            driver._state_bytes, driver._state = data, state
        return driver

    @classmethod
    def restore(
        cls,
        engine: Engine,
        state: State,
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> "Driver":
        """Take up a driver state the host stored earlier: a mapping, or
        the JSON text as stored (``state_bytes`` or ``state_text`` of an
        earlier ``Driver``), str or UTF-8 bytes. The state is checked by
        the first step; a state that does not read or does not belong to
        the rule pack fails that step."""
        return cls(engine, state, rules=rules, rules_id=rules_id)

    @property
    def state(self) -> JSONObject:
        """The current driver state as a value. It is decoded when first
        read after a step and the same object is returned until the next
        step. Treat it as read-only: changing it changes nothing the steps
        send (each step replaces it with a new object)."""
        with self._lock:
            state = self._state
            if state is None:
                state = self._state = cast(JSONObject, _loads(self._state_bytes))
            return state

    @property
    def state_bytes(self) -> bytes:
        """The current driver state as compact JSON text in UTF-8, byte
        for byte as the engine wrote it: the form to store, with no
        decoding at all. ``Driver.restore`` takes it back."""
        with self._lock:
            return self._encoded_state()

    @property
    def state_text(self) -> str:
        """``state_bytes`` as a str."""
        return self.state_bytes.decode("utf-8")

    @property
    def values(self) -> Dict[str, Any]:
        """The property values the host has been told, by property name."""
        return cast(Dict[str, Any], self.state["values"])

    @property
    def engine(self) -> Engine:
        """The engine the steps run on."""
        return self._engine

    def _encoded_state(self) -> bytes:
        # with the lock held
        data = self._state_bytes
        if data is None:
            data = self._state_bytes = _dumps(self._state).encode("utf-8")
        return data

    def step(self, now: float, input: Mapping[str, Any]) -> List[JSONObject]:
        """Feed one input at host time ``now``; return the outputs.

        The state advances only when the step succeeds; an ``EngineError``
        leaves it unchanged. A refused command is not an error: it is a
        "reject" output.
        """
        # Encoded before the lock: NaN is refused here.
        return self._send(_join((_NOW, _number(now), _INPUT, _dumps(input), "}")).encode())

    def _send(self, rest: bytes) -> List[JSONObject]:
        """Run the step whose request is the state followed by ``rest``."""
        with self._lock:
            state = self._state_bytes
            if state is None:
                state = self._encoded_state()
            # No NUL byte in the request: the encoder escapes U+0000, and
            # state text from the host was checked to be JSON.
            response = self._eval(b"".join((self._prefix, state, rest)))
            if not response:
                raise KoviError("the engine returned no response")
            try:
                answer = response.value
            finally:
                self._free(response)
            # split_step_answer's first candidate, tried here: the last
            # marker is the real one unless an output holds an "outputs"
            # member. (The marker overlaps neither the head nor the "}}"
            # that ends the answer, so rfind needs no bounds.)
            if answer[:_HEAD_SIZE] == _HEAD and answer[-_TAIL_SIZE:] == _TAIL:
                at = answer.rfind(_OUTPUTS)
                if at >= _HEAD_SIZE:
                    try:
                        text = answer[at + _OUTPUTS_VALUE : -_TAIL_SIZE].decode()
                        outputs, used = _scan_value(text, 0)
                        if used == len(text):
                            self._state_bytes = answer[_HEAD_SIZE:at]
                            self._state = None
                            return outputs
                    except (ValueError, StopIteration):
                        pass
            split = split_step_answer(answer)
            if split is not None:
                self._state_bytes, outputs = split
                self._state = None
                return outputs
            self._state_bytes, self._state, outputs = _other_answer(answer)
            return outputs

    # -- one method per input kind -------------------------------------------
    # Each sends its input as step would write it (see _MESSAGE).

    def connected(self, now: float) -> List[JSONObject]:
        """The device link came up."""
        return self._send(_join((_NOW, _number(now), _CONNECTED)).encode())

    def disconnected(self, now: float) -> List[JSONObject]:
        """The device link went down: values become absent, timers are
        cancelled."""
        return self._send(_join((_NOW, _number(now), _DISCONNECTED)).encode())

    def report(self, now: float, dps: Mapping[Any, Any], channel: str = "active") -> List[JSONObject]:
        """A report from the device: raw DP values by DP id (integer ids
        are sent as their text), optionally with the device's timestamp
        under "t". ``channel`` is "active" (the device reported on its
        own), "passive" (it answered a query) or "state" (a full
        snapshot)."""
        middle = _MESSAGE.get(channel) if type(channel) is str else None
        if middle is None:
            return self.step(now, {"type": "message", "channel": channel, "json": dps})
        # _number, inline: this is the step a host takes most
        kind = type(now)
        number = repr(now) if (kind is float or kind is int) and now - now == 0 else _dumps(now)
        return self._send(_join((_NOW, number, middle, _dumps(dps), "}}")).encode())

    def command(self, now: float, prop: str, value: Any) -> List[JSONObject]:
        """The host asks to set property ``prop`` to ``value``."""
        return self._send(_join((_NOW, _number(now), _COMMAND, _dumps(prop), _VALUE, _dumps(value), "}}")).encode())

    def timer(self, now: float, name: str) -> List[JSONObject]:
        """A timer named in an earlier "set_timer" output expired."""
        return self._send(_join((_NOW, _number(now), _TIMER, _dumps(name), "}}")).encode())

    def describe(self, now: float, seed: Sequence[Mapping[str, Any]] = ()) -> List[JSONObject]:
        """Send the descriptor if it was not sent yet, then run the
        ``seed`` inputs in order within the same step."""
        return self.step(now, {"type": "describe", "seed": list(seed)})

    def __repr__(self) -> str:
        state = self.state
        device = state.get("device")
        name = device.get("id") if isinstance(device, dict) else None
        return f"<Driver {name!r} seq={state.get('seq')}>"


def _other_answer(answer: bytes) -> Tuple[bytes, JSONObject, List[JSONObject]]:
    """A step's answer that ``split_step_answer`` did not take: a failure,
    raised as ``EngineError``, or a success written another way, decoded
    whole (its state re-encoded)."""
    envelope = _loads(answer)
    if not envelope["ok"]:
        raise EngineError(envelope["error"])
    value = envelope["value"]
    if not (isinstance(value, dict) and isinstance(value.get("driver"), dict) and isinstance(value.get("outputs"), list)):
        raise KoviError("the engine answered a step without a driver state and outputs")
    state = value["driver"]
    return _dumps(state).encode("utf-8"), state, value["outputs"]


def _created_state(answer: bytes) -> Tuple[Optional[bytes], JSONObject]:
    """The driver state in the answer to "create",
    ``{"ok":true,"value":{"driver":STATE}}``: its bytes as the engine wrote
    them (None for an answer written another way) and its value. A
    failure is raised as ``EngineError``."""
    if answer.startswith(_HEAD) and answer.endswith(_TAIL):
        try:
            return read_state_text(answer[len(_HEAD) : -len(_TAIL)])
        except ValueError:  # not the state alone: decoded whole below
            pass
    envelope = _loads(answer)
    if not envelope["ok"]:
        raise EngineError(envelope["error"])
    return None, envelope["value"]["driver"]
