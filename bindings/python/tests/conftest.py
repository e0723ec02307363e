"""Shared fixtures: the engine under test, the starter pack and the example
devices of the repository.

The library is the one named by KOVI_ENGINE_LIBRARY (the tests are run
against a build, for example build/engine/libkovi_engine.so); the search
order itself is tested in test_loader.py.
"""

from __future__ import annotations

import copy
import json
import os
from pathlib import Path
from typing import Any, Callable, Dict

import pytest

import kovi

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
