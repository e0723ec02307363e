"""The build backend of the kovi package (PEP 517, with PEP 660's editable
installs), made of Python's standard library alone.

The package is pure Python, so building it is writing a zip file. Doing that
here, rather than through setuptools, lets ``pip install ./bindings/python``
work on a machine that cannot reach the package index: pip builds in an
isolated environment and would have to download whatever the build requires,
and this backend requires nothing.

The project's metadata is read from ``pyproject.toml`` ([project]). A wheel
holds the ``kovi`` package (its modules and ``py.typed``), and a
``libkovi_engine.so*`` file placed in ``kovi/`` beforehand (a wheel that
ships the engine); such a wheel is tagged for this platform, any other is
``py3-none-any``.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import time
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "kovi"
LIBRARY_GLOB = "libkovi_engine.so*"

__all__ = [
    "build_wheel",
    "build_sdist",
    "build_editable",
    "get_requires_for_build_wheel",
    "get_requires_for_build_sdist",
    "get_requires_for_build_editable",
    "prepare_metadata_for_build_wheel",
    "prepare_metadata_for_build_editable",
]


# ---- pyproject.toml ------------------------------------------------------------


def _toml_value(text: str) -> Any:
    """A value of the small part of TOML the project file uses: strings,
    booleans, and arrays of strings (on one line or several)."""
    text = text.strip()
    if text.startswith("["):
        return [_toml_value(m.group(0)) for m in re.finditer(r'"(?:[^"\\]|\\.)*"', text)]
    if text.startswith('"'):
        return bytes(text[1:-1], "utf-8").decode("unicode_escape")
    if text in ("true", "false"):
        return text == "true"
    return text


def _read_toml(text: str) -> Dict[str, Any]:
    """pyproject.toml as nested dicts: with tomllib where Python has it
    (3.11 and later), else with a reader of the simple forms above."""
    try:
        import tomllib  # type: ignore[import-not-found]

        return tomllib.loads(text)
    except ImportError:
        pass
    data: Dict[str, Any] = {}
    table = data
    pending: Optional[Tuple[str, str]] = None
    for raw in text.splitlines():
        line = raw.split("#", 1)[0].rstrip() if '"' not in raw else raw.rstrip()
        if pending is not None:
            key, value = pending
            value += " " + line.strip()
            if line.strip().endswith("]"):
                table[key] = _toml_value(value)
                pending = None
            else:
                pending = (key, value)
            continue
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        header = re.fullmatch(r"\s*\[([^\[\]]+)\]\s*", line)
        if header:
            table = data
            for part in header.group(1).split("."):
                table = table.setdefault(part.strip().strip('"'), {})
            continue
        key, _, value = line.partition("=")
        key = key.strip().strip('"')
        value = value.strip()
        if value.startswith("[") and not value.endswith("]"):
            pending = (key, value)
        else:
            table[key] = _toml_value(value)
    return data


def _project() -> Dict[str, Any]:
    return _read_toml((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]


# ---- metadata ------------------------------------------------------------------


def _metadata() -> str:
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
    ]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    for classifier in project.get("classifiers", []):
        lines.append(f"Classifier: {classifier}")
    for requirement in project.get("dependencies", []):
        lines.append(f"Requires-Dist: {requirement}")
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        for requirement in requirements:
            lines.append(f'Requires-Dist: {requirement}; extra == "{extra}"')
    readme = project.get("readme")
    body = ""
    if isinstance(readme, str):
        lines.append("Description-Content-Type: text/markdown")
        body = (ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + body


def _names() -> Tuple[str, str]:
    project = _project()
    name = re.sub(r"[-_.]+", "_", project["name"]).lower()
    return name, project["version"]


def _dist_info() -> str:
    name, version = _names()
    return f"{name}-{version}.dist-info"


# ---- wheels --------------------------------------------------------------------


def _package_files() -> List[Path]:
    package = ROOT / PACKAGE
    files = [p for p in sorted(package.rglob("*.py")) if "__pycache__" not in p.parts]
    files.append(package / "py.typed")
    files.extend(p for p in sorted(package.glob(LIBRARY_GLOB)) if p.is_file())
    return files


def _ships_library() -> bool:
    return any((ROOT / PACKAGE).glob(LIBRARY_GLOB))


def _tag() -> str:
    if not _ships_library():
        return "py3-none-any"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"py3-none-{platform}"


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, entries: List[Tuple[str, bytes]]) -> str:
    name, version = _names()
    tag = _tag()
    dist_info = _dist_info()
    wheel_text = (
        "Wheel-Version: 1.0\n"
        "Generator: kovi_build\n"
        f"Root-Is-Purelib: {'false' if _ships_library() else 'true'}\n"
        f"Tag: {tag}\n"
    )
    entries = entries + [
        (f"{dist_info}/METADATA", _metadata().encode("utf-8")),
        (f"{dist_info}/WHEEL", wheel_text.encode("utf-8")),
    ]
    record = [_record_line(n, d) for n, d in entries] + [f"{dist_info}/RECORD,,"]
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    filename = f"{name}-{version}-{tag}.whl"
    # A fixed time: the same sources make the same wheel.
    stamp = (1980, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, stamp)
            info.external_attr = (0o755 if entry.endswith(".so") or ".so." in entry else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return filename


def _write_metadata(directory: str) -> str:
    dist_info = Path(directory) / _dist_info()
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(), encoding="utf-8")
    return dist_info.name


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    return _write_metadata(metadata_directory)


def prepare_metadata_for_build_editable(
    metadata_directory: str, config_settings: Optional[Dict[str, Any]] = None
) -> str:
    return _write_metadata(metadata_directory)


def build_wheel(
    wheel_directory: str,
    config_settings: Optional[Dict[str, Any]] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    entries = [(p.relative_to(ROOT).as_posix(), p.read_bytes()) for p in _package_files()]
    return _write_wheel(wheel_directory, entries)


def build_editable(
    wheel_directory: str,
    config_settings: Optional[Dict[str, Any]] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    """A wheel whose .pth file puts this directory on the path: the package
    is imported from the sources."""
    return _write_wheel(wheel_directory, [(f"__editable__.{PACKAGE}.pth", f"{ROOT}\n".encode("utf-8"))])


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    name, version = _names()
    base = f"{name}-{version}"
    filename = f"{base}.tar.gz"
    members = ["pyproject.toml", "README.md", "build_backend/kovi_build.py", "bench_steps.py"]
    members += [p.relative_to(ROOT).as_posix() for p in _package_files() if not p.name.startswith("libkovi_engine")]
    members += [p.relative_to(ROOT).as_posix() for p in sorted((ROOT / "tests").glob("*.py"))]
    pkg_info = _metadata().encode("utf-8")
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as sdist:

        def add(entry: str, data: bytes) -> None:
            info = tarfile.TarInfo(f"{base}/{entry}")
            info.size = len(data)
            info.mtime = int(time.time())
            info.mode = 0o644
            sdist.addfile(info, io.BytesIO(data))

        for member in members:
            path = ROOT / member
            if path.is_file():
                add(member, path.read_bytes())
        add("PKG-INFO", pkg_info)
    return filename
