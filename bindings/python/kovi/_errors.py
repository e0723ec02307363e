"""Exceptions raised by the kovi binding."""

from __future__ import annotations

from typing import Any, Sequence, Tuple


class KoviError(Exception):
    """Base class of every error the binding raises on its own account."""


class EngineError(KoviError):
    """The engine answered a request with ``{"ok":false,"error":...}``.

    ``message`` is the engine's text exactly as it sent it, for example
    ``"unknown engine operation"`` or ``"invalid driver state"``.
    """

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message

    def __reduce__(self) -> Tuple[Any, ...]:  # keep the message when pickled
        return (type(self), (self.message,))


class EngineLoadError(KoviError):
    """No engine library could be loaded.

    ``attempts`` lists every place that was tried, in order, as pairs of
    (place, reason it did not work).
    """

    def __init__(self, attempts: Sequence[Tuple[str, str]]) -> None:
        self.attempts = list(attempts)
        lines = ["could not load the kovi engine library; tried, in order:"]
        lines += [f"  {place}: {reason}" for place, reason in self.attempts]
        if not self.attempts:
            lines.append("  (nothing)")
        lines.append(
            "set KOVI_ENGINE_LIBRARY to the path of libkovi_engine.so, "
            "or install the library where the dynamic loader finds it"
        )
        super().__init__("\n".join(lines))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.attempts,))
