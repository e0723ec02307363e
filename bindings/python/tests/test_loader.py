"""Where the binding looks for the engine library, in which order, and what
it says when nothing works."""

from __future__ import annotations

import ctypes.util
import os
import pickle
from pathlib import Path
from typing import Dict, List, Optional

import pytest

import kovi
from kovi import _library

from conftest import library_path


class Places:
    """Controls every place the search looks at. Each starts empty: no
    environment variable, an empty package directory, no system library."""

    def __init__(self, monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
        self.real = os.path.realpath(library_path())
        self.tmp = tmp_path
        self.package_dir = tmp_path / "kovi"
        self.package_dir.mkdir()
        self.find_library_result: Optional[str] = None
        self.find_library_calls: List[str] = []
        self._monkeypatch = monkeypatch
        monkeypatch.delenv(kovi.ENV_VAR, raising=False)
        monkeypatch.setattr(_library, "PACKAGE_DIR", self.package_dir)
        monkeypatch.setattr(ctypes.util, "find_library", self._find_library)
        self.system_files(str(tmp_path / "no-such-dir" / "libkovi_engine.so.0"),
                          str(tmp_path / "no-such-dir" / "libkovi_engine.so"))

    def _find_library(self, name: str) -> Optional[str]:
        self.find_library_calls.append(name)
        return self.find_library_result

    def env(self, value: str) -> None:
        self._monkeypatch.setenv(kovi.ENV_VAR, value)

    def system_files(self, *names: str) -> None:
        self._monkeypatch.setattr(_library, "SYSTEM_FILES", names)

    def link(self, directory: Path, name: str) -> str:
        """A symbolic link named ``name`` in ``directory`` to the real
        library."""
        path = directory / name
        path.symlink_to(self.real)
        return str(path)

    def junk(self, directory: Path, name: str) -> str:
        """A file named like a library that is not one."""
        path = directory / name
        path.write_bytes(b"not an ELF file\n")
        return str(path)


@pytest.fixture
def places(monkeypatch: pytest.MonkeyPatch, tmp_path: Path):
    _library._forget_default()
    yield Places(monkeypatch, tmp_path)
    _library._forget_default()


def loaded_path() -> str:
    library = kovi.load_library()
    # Whatever was found must really be the engine.
    assert kovi.Engine(library).eval({"op": "merge", "mappings": [{"a": 1}]}) == {"a": 1}
    return library.path


class TestSearchOrder:
    def test_environment_variable_comes_first(self, places: Places) -> None:
        env = places.link(places.tmp, "from-env.so")
        places.link(places.package_dir, "libkovi_engine.so")
        places.find_library_result = places.real
        places.env(env)
        assert loaded_path() == env
        assert places.find_library_calls == []

    def test_package_directory_comes_before_the_system(self, places: Places) -> None:
        shipped = places.link(places.package_dir, "libkovi_engine.so.0")
        places.find_library_result = places.real
        assert loaded_path() == shipped
        assert places.find_library_calls == []

    def test_package_directory_prefers_the_shortest_name_and_skips_junk(self, places: Places) -> None:
        places.junk(places.package_dir, "libkovi_engine.so")
        good = places.link(places.package_dir, "libkovi_engine.so.0")
        places.link(places.package_dir, "libkovi_engine.so.0.1.0")
        assert loaded_path() == good

    def test_the_library_installed_with_the_package_comes_before_the_system(self, places: Places) -> None:
        # As cmake --install leaves it: the library in the prefix's lib,
        # its place relative to the package in installed-library.txt.
        (places.tmp / "lib").mkdir()
        installed = places.link(places.tmp / "lib", "libkovi_engine.so.0")
        (places.package_dir / _library.INSTALLED_LIBRARY).write_text("../lib/libkovi_engine.so.0\n")
        places.find_library_result = places.real
        assert loaded_path() == installed
        assert places.find_library_calls == []

    def test_a_library_in_the_package_directory_comes_before_the_installed_one(self, places: Places) -> None:
        (places.package_dir / _library.INSTALLED_LIBRARY).write_text("../lib/libkovi_engine.so.0\n")
        shipped = places.link(places.package_dir, "libkovi_engine.so")
        assert loaded_path() == shipped

    def test_an_installed_library_that_is_gone_is_named_and_passed_over(self, places: Places) -> None:
        (places.package_dir / _library.INSTALLED_LIBRARY).write_text("../lib/libkovi_engine.so.0\n")
        places.find_library_result = places.real
        assert loaded_path() == places.real
        with pytest.raises(kovi.EngineLoadError) as caught:
            places.find_library_result = None
            _library._forget_default()
            kovi.load_library()
        tried = [place for place, _ in caught.value.attempts]
        assert f"{places.tmp / 'lib' / 'libkovi_engine.so.0'} (named by {places.package_dir / 'installed-library.txt'})" in tried

    def test_find_library_comes_before_the_plain_names(self, places: Places) -> None:
        places.find_library_result = places.real
        places.system_files(places.link(places.tmp, "plain.so"))
        assert loaded_path() == places.real
        assert places.find_library_calls == ["kovi_engine"]

    def test_plain_names_come_last_in_order(self, places: Places) -> None:
        second = places.link(places.tmp, "second.so")
        places.system_files(str(places.tmp / "missing.so.0"), second)
        assert loaded_path() == second

    def test_an_unusable_environment_path_falls_through_with_a_warning(self, places: Places) -> None:
        places.env(places.junk(places.tmp, "broken.so"))
        shipped = places.link(places.package_dir, "libkovi_engine.so")
        with pytest.warns(RuntimeWarning, match="broken.so could not be loaded"):
            assert loaded_path() == shipped

    def test_the_library_found_is_kept(self, places: Places) -> None:
        places.link(places.package_dir, "libkovi_engine.so")
        first = kovi.load_library()
        for entry in places.package_dir.iterdir():
            entry.unlink()
        assert kovi.load_library() is first
        assert kovi.Engine().library is first


class TestLoadFailure:
    def test_error_names_every_place_tried_in_order(self, places: Places) -> None:
        places.env(places.junk(places.tmp, "broken.so"))
        places.junk(places.package_dir, "libkovi_engine.so")
        places.system_files("/nonexistent/a/libkovi_engine.so.0", "/nonexistent/b/libkovi_engine.so")
        with pytest.raises(kovi.EngineLoadError) as caught:
            kovi.load_library()
        tried = [place for place, _ in caught.value.attempts]
        assert tried == [
            f"{kovi.ENV_VAR}={places.tmp / 'broken.so'}",
            str(places.package_dir / "libkovi_engine.so"),
            "ctypes.util.find_library('kovi_engine')",
            "/nonexistent/a/libkovi_engine.so.0 (dynamic loader search path)",
            "/nonexistent/b/libkovi_engine.so (dynamic loader search path)",
        ]
        message = str(caught.value)
        for place in tried:
            assert place in message
        assert kovi.ENV_VAR in message.splitlines()[-1]
        # a failure is not remembered: the next call searches again
        places.link(places.package_dir, "libkovi_engine.so.0")
        with pytest.warns(RuntimeWarning):
            assert loaded_path() == str(places.package_dir / "libkovi_engine.so.0")

    def test_unset_variable_and_empty_package_directory_are_named(self, places: Places) -> None:
        with pytest.raises(kovi.EngineLoadError) as caught:
            kovi.load_library()
        attempts: Dict[str, str] = dict(caught.value.attempts)
        assert attempts[kovi.ENV_VAR] == "not set"
        assert attempts[str(places.package_dir / "libkovi_engine.so*")] == "no such file"
        assert attempts["ctypes.util.find_library('kovi_engine')"] == "not found"

    def test_a_library_without_the_host_functions_is_refused(self, places: Places) -> None:
        libm = "libm.so.6"  # a real shared library, but not the engine
        with pytest.raises(kovi.EngineLoadError) as caught:
            kovi.load_library(libm)
        [(place, reason)] = caught.value.attempts
        assert place == libm
        assert reason.startswith("not a kovi engine library")
        assert "kovi_engine_" in reason

    @pytest.mark.parametrize("make", ["missing", "junk"])
    def test_an_explicit_path_is_the_only_place_tried(self, places: Places, make: str) -> None:
        places.link(places.package_dir, "libkovi_engine.so")
        path = str(places.tmp / "missing.so") if make == "missing" else places.junk(places.tmp, "junk.so")
        with pytest.raises(kovi.EngineLoadError) as caught:
            kovi.Engine(path)
        assert [place for place, _ in caught.value.attempts] == [path]

    def test_load_error_survives_pickling(self) -> None:
        error = kovi.EngineLoadError([("here", "gone")])
        copy = pickle.loads(pickle.dumps(error))
        assert copy.attempts == [("here", "gone")]
        assert str(copy) == str(error)
