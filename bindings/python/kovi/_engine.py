"""The engine: requests in, values out."""

from __future__ import annotations

import json
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union, cast

from ._errors import EngineError
from ._library import Library, PathLike, load_library

JSONObject = Dict[str, Any]
"""A JSON object as ``json.loads`` gives it."""



def _other_mapping(value: Any) -> Dict[Any, Any]:
    """Encode mappings that are not dicts (the encoder takes only dicts)."""
    if isinstance(value, Mapping):
        return dict(value)
    raise TypeError(f"Object of type {type(value).__name__} is not JSON serializable")


# Compact, UTF-8 as is, no NaN or infinity (not JSON: refused here with a
# ValueError rather than by the engine's reader). Requests are trees, so the
# encoder's cycle check is left out (a cycle still fails, as RecursionError).
_dumps = json.JSONEncoder(
    separators=(",", ":"), ensure_ascii=False, allow_nan=False, check_circular=False, default=_other_mapping
).encode
_loads = json.loads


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
        driver: Mapping[str, Any],
        now: float,
        input: Mapping[str, Any],
        *,
        rules: Optional[Mapping[str, Any]] = None,
        rules_id: Optional[str] = None,
    ) -> Tuple[JSONObject, List[JSONObject]]:
        """Feed one input to a driver state at host time ``now``; return
        the next state and the outputs, in order. On failure nothing
        changed: keep the state you sent."""
        request = {"op": "handle", "driver": driver, "now": now, "input": input}
        value = self.eval(ruled(request, rules, rules_id))
        return value["driver"], value["outputs"]

    def check(self, descriptor: Mapping[str, Any], state: Mapping[str, Any], prop: str, value: Any) -> JSONObject:
        """Check a value for property ``prop`` against a descriptor and
        the current property values: ``{"accept": value}`` or
        ``{"reject": code, "reason": text}``."""
        return cast(JSONObject, self.eval({"op": "check", "descriptor": descriptor, "state": state, "prop": prop, "value": value}))

    def carry(self, driver: Mapping[str, Any], old: Mapping[str, Any]) -> JSONObject:
        """Carry the report count and energy counters of an old driver
        state into a newly created one; return the new state."""
        return cast(JSONObject, self.eval({"op": "carry", "driver": driver, "old": old})["driver"])

    def settings(self, driver: Mapping[str, Any]) -> JSONObject:
        """The settings block of a driver state: the cover and delta
        settings that differ from the product's defaults."""
        return cast(JSONObject, self.eval({"op": "settings", "driver": driver}))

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
