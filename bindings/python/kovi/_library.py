"""Finding, loading and calling the engine library through ctypes.

The library is looked for in this order, and the first one that loads and
exports the four host functions is used:

1. the path in the environment variable ``KOVI_ENGINE_LIBRARY``;
2. a ``libkovi_engine.so*`` file inside this package's directory (wheels
   that ship the library put it there);
3. the library installed together with the package: ``cmake --install``
   writes its place, relative to this package's directory, into the file
   ``installed-library.txt`` here;
4. the system: ``ctypes.util.find_library("kovi_engine")``, then the plain
   names ``libkovi_engine.so.0`` and ``libkovi_engine.so`` as the dynamic
   loader resolves them.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
import warnings
from pathlib import Path
from typing import List, Optional, Tuple, Union, cast

from ._errors import EngineLoadError, KoviError

ENV_VAR = "KOVI_ENGINE_LIBRARY"
"""The environment variable naming the library to load first."""

PACKAGE_DIR = Path(__file__).resolve().parent
"""Where a library shipped inside the package lives."""

LIBRARY_GLOB = "libkovi_engine.so*"
INSTALLED_LIBRARY = "installed-library.txt"
"""The file naming the library installed with the package (cmake --install)."""
SYSTEM_NAME = "kovi_engine"
SYSTEM_FILES = ("libkovi_engine.so.0", "libkovi_engine.so")

PathLike = Union[str, "os.PathLike[str]"]


class Library:
    """One loaded engine library, with its four functions declared.

    A ``Library`` holds nothing but the library handle and its function
    objects, none of which change after loading, so one instance may be
    used from any number of threads at once. ctypes releases the GIL while
    the engine runs, so engine calls from several threads really do run in
    parallel.
    """

    __slots__ = ("path", "_cdll", "_eval", "_free", "_alloc", "_dealloc")

    def __init__(self, path: str) -> None:
        """Load the library at ``path`` (a file path or a name for the
        dynamic loader). Raises ``OSError`` when it does not load and
        ``AttributeError`` when it lacks one of the host functions."""
        cdll = ctypes.CDLL(path)
        eval_ = cdll.kovi_engine_eval
        free = cdll.kovi_engine_free
        alloc = cdll.kovi_engine_alloc
        dealloc = cdll.kovi_engine_dealloc

        # The response is declared as a plain pointer: ctypes must not turn
        # it into bytes on its own (that would copy it and lose the pointer
        # the engine needs back), it is read with string_at and freed.
        eval_.argtypes = [ctypes.c_char_p]
        eval_.restype = ctypes.c_void_p
        free.argtypes = [ctypes.c_void_p]
        free.restype = None
        alloc.argtypes = [ctypes.c_size_t]
        alloc.restype = ctypes.c_void_p
        dealloc.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        dealloc.restype = None

        self.path = path
        self._cdll = cdll
        self._eval = eval_
        self._free = free
        self._alloc = alloc
        self._dealloc = dealloc

    def eval_bytes(self, request: bytes) -> bytes:
        """Evaluate one request given as UTF-8 JSON bytes; return the
        response text as bytes (the whole envelope, not yet parsed).

        The request must not contain a NUL byte: the engine reads only up
        to the first one.
        """
        if b"\0" in request:
            raise ValueError("a request must not contain a NUL byte")
        return self._call(request)

    def _call(self, request: bytes) -> bytes:
        # Used directly by callers whose text cannot contain NUL (json.dumps
        # escapes U+0000).
        response = self._eval(request)
        if not response:
            raise KoviError("the engine returned no response")
        try:
            return ctypes.string_at(response)
        finally:
            self._free(response)

    def alloc(self, size: int) -> Optional[int]:
        """Allocate ``size`` bytes from the engine's allocator; return the
        address (None for size 0). Release it with ``dealloc`` and the
        same size."""
        return cast(Optional[int], self._alloc(size))

    def dealloc(self, address: Optional[int], size: int) -> None:
        """Release a buffer from ``alloc``; ``size`` must be its size."""
        self._dealloc(address, size)

    def __repr__(self) -> str:
        return f"Library({self.path!r})"


def _try(path: str, attempts: List[Tuple[str, str]], place: str) -> Optional[Library]:
    try:
        return Library(path)
    except AttributeError as exc:
        attempts.append((place, f"not a kovi engine library ({exc})"))
    except OSError as exc:
        attempts.append((place, str(exc) or type(exc).__name__))
    return None


def _package_files(directory: Path) -> List[Path]:
    found = [p for p in directory.glob(LIBRARY_GLOB) if p.is_file()]
    # libkovi_engine.so before libkovi_engine.so.0 before .so.0.1.0
    return sorted(found, key=lambda p: (len(p.name), p.name))


def _search() -> Library:
    attempts: List[Tuple[str, str]] = []
    env_failed: Optional[Tuple[str, str]] = None

    env_path = os.environ.get(ENV_VAR, "")
    if env_path:
        place = f"{ENV_VAR}={env_path}"
        library = _try(env_path, attempts, place)
        if library is not None:
            return library
        env_failed = attempts[-1]
    else:
        attempts.append((ENV_VAR, "not set"))

    library = None
    files = _package_files(PACKAGE_DIR)
    if not files:
        attempts.append((str(PACKAGE_DIR / LIBRARY_GLOB), "no such file"))
    for file in files:
        library = _try(str(file), attempts, str(file))
        if library is not None:
            break

    if library is None:
        record = PACKAGE_DIR / INSTALLED_LIBRARY
        if record.is_file():
            installed = os.path.normpath(PACKAGE_DIR / record.read_text(encoding="utf-8").strip())
            library = _try(installed, attempts, f"{installed} (named by {record})")

    if library is None:
        tried = set()
        found = ctypes.util.find_library(SYSTEM_NAME)
        if found is None:
            attempts.append((f"ctypes.util.find_library({SYSTEM_NAME!r})", "not found"))
        else:
            tried.add(found)
            library = _try(found, attempts, f"ctypes.util.find_library({SYSTEM_NAME!r}) -> {found}")
        for name in SYSTEM_FILES:
            if library is not None:
                break
            if name in tried:
                continue
            tried.add(name)
            library = _try(name, attempts, f"{name} (dynamic loader search path)")

    if library is None:
        raise EngineLoadError(attempts)
    if env_failed is not None:
        warnings.warn(
            f"{env_failed[0]} could not be loaded ({env_failed[1]}); using {library.path}",
            RuntimeWarning,
            stacklevel=4,
        )
    return library


_default: Optional[Library] = None
_default_lock = threading.Lock()


def load_library(path: Optional[PathLike] = None) -> Library:
    """Return a loaded engine library.

    With a ``path``, load exactly that file. Without one, search the places
    listed in this module's documentation; the library found is kept and
    returned again by later calls. Raises ``EngineLoadError`` naming every
    place tried when none works.
    """
    global _default
    if path is not None:
        attempts: List[Tuple[str, str]] = []
        text = os.fspath(path)
        library = _try(text, attempts, text)
        if library is None:
            raise EngineLoadError(attempts)
        return library
    with _default_lock:
        if _default is None:
            _default = _search()
        return _default


def _forget_default() -> None:
    """Drop the remembered library so that the next search starts afresh
    (for tests of the search order)."""
    global _default
    with _default_lock:
        _default = None
