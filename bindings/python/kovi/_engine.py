"""The engine: requests in, values out."""

from __future__ import annotations

import json
import math
import types
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union, cast

from ._errors import EngineError
from ._library import Library, PathLike, load_library

JSONObject = Dict[str, Any]
"""A JSON object as ``json.loads`` gives it."""

StateText = Union[str, bytes, bytearray, memoryview]
"""A driver state as JSON text (UTF-8 when bytes), as a host stores it."""

State = Union[Mapping[str, Any], StateText]
"""A driver state as the host has it: a mapping, or its JSON text."""


def _other_mapping(value: Any) -> Dict[Any, Any]:
    """Encode mappings that are not dicts (the encoder takes only dicts)."""
    if isinstance(value, Mapping):
        return dict(value)
    raise TypeError(f"Object of type {type(value).__name__} is not JSON serializable")


# Compact, UTF-8 as is, no NaN or infinity (not JSON: refused here with a
# ValueError rather than by the engine's reader). Requests are trees, so the
# encoder's cycle check is left out (a cycle still fails, as RecursionError).
_encoder = json.JSONEncoder(
    separators=(",", ":"), ensure_ascii=False, allow_nan=False, check_circular=False, default=_other_mapping
)

# A value with every kind of thing the encoder writes.
_PROBE = {"s": "ü\n\"\\\u2028\x00", "n": [0, -7, 2.5, 1e300, True, False, None], 3: {}, "m": types.MappingProxyType({"a": []})}


def _direct_encoder(encoder: json.JSONEncoder) -> Optional[Callable[[Any], str]]:
    """``encoder.encode``, without the encoder object it builds on every
    call: that object is built once here. None when the json module has no
    such object, or when it does not write exactly what ``encoder.encode``
    writes (checked here on a probe value, NaN and infinity included)."""
    make = getattr(json.encoder, "c_make_encoder", None)
    if make is None or encoder.indent is not None or encoder.check_circular:
        return None
    try:
        chunks = make(
            None,
            encoder.default,
            json.encoder.encode_basestring_ascii if encoder.ensure_ascii else json.encoder.encode_basestring,
            None,
            encoder.key_separator,
            encoder.item_separator,
            encoder.sort_keys,
            encoder.skipkeys,
            encoder.allow_nan,
        )
        join = "".join

        def encode(value: Any) -> str:
            return join(chunks(value, 0))

        for probe in (_PROBE, "ü\x00", 2.5, -3, None):
            if encode(probe) != encoder.encode(probe):
                return None
        for bad in (math.nan, math.inf, -math.inf, [1, math.nan]):
            try:
                encode(bad)
            except ValueError:
                pass
            else:
                return None
    except Exception:  # noqa: BLE001 - another json module: use encode
        return None
    return encode


# What every request is written with (the direct form saves about half the
# time on a small value).
_dumps: Callable[[Any], str] = _direct_encoder(_encoder) or _encoder.encode
_loads = json.loads


def _not_json_constant(name: str) -> Any:
    raise ValueError(f"{name} is not JSON")


def read_state_text(text: StateText) -> Tuple[bytes, JSONObject]:
    """Check driver state text a host hands in; return it as UTF-8 bytes,
    unchanged, with its value. The text must be exactly one JSON object
    (so that it can be spliced into a request as it is): anything else,
    NaN or infinity, bytes that are not UTF-8 or a NUL outside a string
    is a ``ValueError``."""
    if isinstance(text, str):
        data = text.encode("utf-8")  # a lone surrogate: UnicodeEncodeError
    else:
        data = bytes(text)
        text = data.decode("utf-8")  # not UTF-8: UnicodeDecodeError
    value = _loads(text, parse_constant=_not_json_constant)
    if type(value) is not dict:
        raise ValueError(f"a driver state is a JSON object, not {type(value).__name__}")
    return data, value


def state_value(state: "State") -> Mapping[str, Any]:
    """A driver state given as a mapping or as JSON text, as a mapping."""
    if isinstance(state, (str, bytes, bytearray, memoryview)):
        return read_state_text(state)[1]
    return state


def ruled(request: JSONObject, rules: Optional[Mapping[str, Any]], rules_id: Optional[str]) -> JSONObject:
    """Add the rule pack to ``request``: inline ``rules`` or a registered
    ``rules_id``, exactly one of them."""
    if rules is not None:
        if rules_id is not None:
            raise ValueError("give either rules or rules_id, not both")
        request["rules"] = rules
    elif rules_id is not None:
        request["rules_id"] = rules_id
    else:
        raise ValueError("rules or rules_id is required")
    return request


class Engine:
    """A handle on the engine library.

    Every method sends one request and returns the value the engine
    answered, or raises ``EngineError`` with the engine's message. An
    ``Engine`` keeps no state of its own between calls (the only state is
    the engine's process-wide rule registry), so one instance may be shared
    by any number of threads.

    ``library`` is the library to use: a path, an already loaded
    ``Library``, or None to search the usual places (see ``load_library``).
    """

    __slots__ = ("_library", "_call")

    def __init__(self, library: Union[PathLike, Library, None] = None) -> None:
        if not isinstance(library, Library):
            library = load_library(library)
        self._library = library
        self._call = library._call

    @property
    def library(self) -> Library:
        """The loaded library (its ``path`` says which file)."""
        return self._library

    def __repr__(self) -> str:
        return f"Engine({self._library.path!r})"

    # -- raw requests ---------------------------------------------------

    def eval(self, request: Mapping[str, Any]) -> Any:
        """Send ``request`` (a mapping with an "op" member) and return the
        response's "value". Raises ``EngineError`` for a failure answer,
        ``ValueError`` for a request that is not JSON (NaN, infinity)."""
        envelope = _loads(self._call(_dumps(request).encode("utf-8")))
        if envelope["ok"]:
            return envelope["value"]
        raise EngineError(envelope["error"])

    def eval_text(self, request: str) -> str:
        """Send a request that is already JSON text; return the whole
        response envelope as text, unparsed (a failure is not raised)."""
        return self._library.eval_bytes(request.encode("utf-8")).decode("utf-8")

    def eval_bytes(self, request: bytes) -> bytes:
        """Like ``eval_text`` for UTF-8 bytes. Bytes that are not valid
        UTF-8 are the engine's to refuse ("invalid UTF-8")."""
        return self._library.eval_bytes(request)

    # -- rule registry --------------------------------------------------

    def install_rules(self, rules_id: str, rules: Mapping[str, Any]) -> bool:
        """Check a rule pack and register it under ``rules_id``, so that
        later requests can name it instead of carrying it. Installing the
        same pack again under the same id is harmless; a different pack
        under a taken id fails."""
        return cast(bool, self.eval({"op": "install_rules", "rules_id": rules_id, "rules": rules}))

    def remove_rules(self, rules_id: str) -> bool:
        """Unregister ``rules_id``; True if it was registered."""
        return cast(bool, self.eval({"op": "remove_rules", "rules_id": rules_id}))

    # -- drivers ----------------------------------------------------------

    def create(
        self,
        device: Mapping[str, Any],
        options: Union[Mapping[str, Any], Sequence[Any], None] = None,
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> JSONObject:
        """Create a driver for a device description; return its state.

        ``options`` are the creation options ("use_quirks", "overrides",
        "device_settings", ...), None for the defaults.
        """
        request = {"op": "create", "device": device, "options": options}
        return cast(JSONObject, self.eval(ruled(request, rules, rules_id))["driver"])

    def handle(
        self,
        driver: "State",
        now: float,
        input: Mapping[str, Any],
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> Tuple[JSONObject, List[JSONObject]]:
        """Feed one input to a driver state at host time ``now``; return
        the next state and the outputs, in order. On failure nothing
        changed: keep the state you sent. ``driver`` may be the state's
        JSON text (str or UTF-8 bytes) as well as a mapping."""
        request = {"op": "handle", "driver": state_value(driver), "now": now, "input": input}
        value = self.eval(ruled(request, rules, rules_id))
        return value["driver"], value["outputs"]

    def check(self, descriptor: Mapping[str, Any], state: Mapping[str, Any], prop: str, value: Any) -> JSONObject:
        """Check a value for property ``prop`` against a descriptor and
        the current property values: ``{"accept": value}`` or
        ``{"reject": code, "reason": text}``."""
        return cast(JSONObject, self.eval({"op": "check", "descriptor": descriptor, "state": state, "prop": prop, "value": value}))

    def carry(self, driver: "State", old: "State") -> JSONObject:
        """Carry the report count and energy counters of an old driver
        state into a newly created one; return the new state. Either
        state may be given as JSON text as well as a mapping."""
        request = {"op": "carry", "driver": state_value(driver), "old": state_value(old)}
        return cast(JSONObject, self.eval(request)["driver"])

    def settings(self, driver: "State") -> JSONObject:
        """The settings block of a driver state (a mapping or its JSON
        text): the cover and delta settings that differ from the
        product's defaults."""
        return cast(JSONObject, self.eval({"op": "settings", "driver": state_value(driver)}))

    # -- devices ------------------------------------------------------------

    def classify(
        self,
        device: Mapping[str, Any],
        env: Optional[Mapping[str, Any]] = None,
        platforms: Optional[Sequence[str]] = None,
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> List[JSONObject]:
        """Plan the entities of a device description; return the plans."""
        request = {"op": "classify", "device": device, "env": env, "platforms": platforms}
        return cast(List[JSONObject], self.eval(ruled(request, rules, rules_id)))

    def device_info(
        self,
        device: Mapping[str, Any],
        quirk: Optional[Mapping[str, Any]] = None,
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> JSONObject:
        """Identity information of a device description (with the rule
        pack's quirk for its product, or ``quirk`` when given)."""
        request = {"op": "device_info", "device": device, "quirk": quirk}
        return cast(JSONObject, self.eval(ruled(request, rules, rules_id)))
