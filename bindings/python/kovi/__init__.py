"""Python binding of the kovi device-integration engine.

The engine is a shared library driven by JSON requests; this package loads
it with ctypes and offers:

- ``Engine``: one request in, one value out (``eval``), and a method for
  each operation a host uses (``create``, ``handle``, ``check``, ...);
- ``Driver``: one device's driver state with the steps that advance it;
- ``EngineError`` for the engine's refusals and ``EngineLoadError`` when the
  library cannot be found.
"""

from __future__ import annotations

from ._driver import Driver
from ._engine import Engine, JSONObject
from ._errors import EngineError, EngineLoadError, KoviError
from ._library import ENV_VAR, Library, load_library

__all__ = [
    "ENV_VAR",
    "Driver",
    "Engine",
    "EngineError",
    "EngineLoadError",
    "JSONObject",
    "KoviError",
    "Library",
    "load_library",
]

__version__ = "0.1.0"
