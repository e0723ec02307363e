"""Shared fixtures: the engine under test, the starter pack and the example
devices of the repository.

The library is the one named by KOVI_ENGINE_LIBRARY (the tests are run
against a build, for example build/engine/libkovi_engine.so); the search
order itself is tested in test_loader.py.
"""

from __future__ import annotations

import copy
import ctypes
import json
import os
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, List, Optional

import pytest

import kovi
from kovi import _driver

REPO = Path(__file__).resolve().parents[3]
STARTER_PACK = REPO / "packs" / "starter" / "starter.json"
DEVICES = REPO / "examples" / "devices"

STARTER_ID = "python-binding-tests/starter"


def library_path() -> str:
    path = os.environ.get(kovi.ENV_VAR, "")
    if not path:
        pytest.exit(f"set {kovi.ENV_VAR} to the engine library to test, e.g. build/engine/libkovi_engine.so", 2)
    return path


@pytest.fixture(scope="session")
def engine() -> kovi.Engine:
    return kovi.Engine(library_path())


@pytest.fixture(scope="session")
def starter() -> Dict[str, Any]:
    return json.loads(STARTER_PACK.read_text(encoding="utf-8"))


@pytest.fixture(scope="session")
def other_pack(starter: Dict[str, Any]) -> Dict[str, Any]:
    """The starter pack with one extra constant: valid, but another
    fingerprint."""
    pack = copy.deepcopy(starter)
    pack["constants"]["python_binding_tests"] = 1
    return pack


@pytest.fixture(scope="session")
def starter_id(engine: kovi.Engine, starter: Dict[str, Any]) -> str:
    """The starter pack, registered for the whole test session."""
    assert engine.install_rules(STARTER_ID, starter) is True
    return STARTER_ID


@pytest.fixture(scope="session")
def device() -> Callable[[str], Dict[str, Any]]:
    """Load an example device description by its file stem."""

    def load(name: str) -> Dict[str, Any]:
        return json.loads((DEVICES / f"{name}.json").read_text(encoding="utf-8"))

    return load


class EngineCalls:
    """A Driver's two engine calls, replaced: each step is answered with
    the next of ``answers`` (the answer's bytes, or None for no answer at
    all), and the requests sent and the answers given back are kept."""

    def __init__(self, answers: Iterable[Optional[bytes]]) -> None:
        self._answers = iter(answers)
        self._buffers: Dict[int, Any] = {}
        self.requests: List[bytes] = []
        self.given: List[int] = []  # addresses of the answers handed out
        self.freed: List[int] = []  # addresses of the answers given back

    def eval(self, request: bytes) -> Any:
        self.requests.append(request)
        answer = next(self._answers)
        if answer is None:
            return _driver._Answer()  # a null pointer, as the engine would return it
        buffer = ctypes.create_string_buffer(answer)
        address = ctypes.addressof(buffer)
        self._buffers[address] = buffer
        self.given.append(address)
        return _driver._Answer(address)

    def free(self, answer: Any) -> None:
        self.freed.append(ctypes.cast(answer, ctypes.c_void_p).value)


@pytest.fixture
def engine_calls(monkeypatch) -> Callable[..., EngineCalls]:
    """Replace a Driver's engine calls: ``engine_calls(driver, answers)``."""

    def install(driver: kovi.Driver, answers: Iterable[Optional[bytes]]) -> EngineCalls:
        calls = EngineCalls(answers)
        monkeypatch.setattr(driver, "_eval", calls.eval)
        monkeypatch.setattr(driver, "_free", calls.free)
        return calls

    return install
