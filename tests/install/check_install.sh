#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds the example C
# host against it twice: through the CMake package and through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
cmake -S "$source_dir/examples/c_host" -B "$prefix/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/host-cmake" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$prefix/host-cmake/kovi_c_host" '{"op":"merge","mappings":[{"a":1}]}' |
  grep -qx '{"ok":true,"value":{"a":1}}'
libdir=$(find "$prefix" -name kovi_engine.pc -printf '%h\n' | head -n1)
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs kovi_engine)
cc "$source_dir/examples/c_host/host.c" $flags -o "$prefix/host-pc"
LD_LIBRARY_PATH="$(dirname "$libdir")" "$prefix/host-pc" '{"op":"merge"}' | grep -qx '{"ok":true,"value":{}}'
# The tool comes installed and finds the library beside it.
"$prefix/bin/kovi" --version | grep -q '^kovi [0-9]'
# The bridge comes installed when it was built, finds the library beside it
# and checks a configuration with the installed starter pack.
if [[ -f "$build_dir/bridge/kovi-bridge" ]]; then
  [[ -x "$prefix/bin/kovi-bridge" ]] || { echo "bin/kovi-bridge is not installed"; exit 1; }
  [[ -s "$prefix/share/kovi/bridge/kovi-bridge.service" ]] || { echo "the bridge's systemd unit is not installed"; exit 1; }
  cat > "$prefix/bridge.json" <<EOF
{"packs": ["$prefix/share/kovi/starter/starter.json"], "database": "bridge.db",
 "devices": [{"id": "plug", "description": "$source_dir/examples/devices/smart_plug.json"}]}
EOF
  "$prefix/bin/kovi-bridge" --config "$prefix/bridge.json" --check | grep -q ": ok"
fi
# The Python binding runs against the installed library.
if python3 -c 'import ctypes' 2>/dev/null; then
  KOVI_ENGINE_LIBRARY="$(find "$prefix" -name 'libkovi_engine.so' | head -n1)" PYTHONPATH="$source_dir/bindings/python" \
    python3 -c 'import kovi; assert kovi.Engine().eval({"op": "merge", "mappings": [{"a": 1}]}) == {"a": 1}'
fi
# What rule-pack authors get under share/kovi: the starter pack (which the
# installed tool passes), the reference and the editor schema.
for f in starter/starter.json starter/README.md rules.md rule-pack.schema.json; do
  [[ -s "$prefix/share/kovi/$f" ]] || { echo "share/kovi/$f is not installed"; exit 1; }
done
"$prefix/bin/kovi" check-rules --strict "$prefix/share/kovi/starter/starter.json" | grep -q ': ok, fingerprint'
# The manual page, made from the tool's help, renders and has every command.
man_page="$prefix/share/man/man1/kovi.1"
[[ -s $man_page ]] || { echo "share/man/man1/kovi.1 is not installed"; exit 1; }
if command -v man >/dev/null; then
  rendered=$(MANWIDTH=100 man -l "$man_page" 2>&1)
else
  rendered=$(groff -man -Tutf8 -ww "$man_page" 2>&1)
fi
for word in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" "kovi simulate" "kovi eval"; do
  grep -q "$word" <<<"$rendered" || { echo "the manual page lacks $word"; exit 1; }
done
"$prefix/bin/kovi" --help | sed -n 's/^  \([a-z-]*\)  .*/\1/p' | while read -r command; do
  grep -q "^ *$command\( \|$\)" <<<"$rendered" || { echo "the manual page lacks the command $command"; exit 1; }
done
# The bash completion loads and completes a command, an option and a file.
completion="$prefix/share/bash-completion/completions/kovi"
[[ -s $completion ]] || { echo "share/bash-completion/completions/kovi is not installed"; exit 1; }
COMPLETION=$completion SHARE="$prefix/share/kovi" bash -c '
  set -e
  source "$COMPLETION"
  complete -p kovi | grep -q _kovi
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _kovi; echo "${COMPREPLY[*]}"; }
  [[ $(complete_words kovi sim) == simulate ]] || { echo "no command completed: $(complete_words kovi sim)"; exit 1; }
  [[ $(complete_words kovi simulate --ses) == --session ]] || { echo "no option completed"; exit 1; }
  [[ $(complete_words kovi check-rules "$SHARE/starter/sta") == "$SHARE/starter/starter.json" ]] ||
    { echo "no file completed"; exit 1; }
'
# The Python package, installed beside the library for the system's Python,
# loads the library installed with it.
system_python=$(command -v /usr/bin/python3 || command -v python3)
site=$(dirname "$(dirname "$(find "$prefix" -path '*/kovi/installed-library.txt' | head -n1)")")
[[ -d $site ]] || { echo "the Python package is not installed"; exit 1; }
env -u KOVI_ENGINE_LIBRARY PYTHONPATH="$site" "$system_python" - "$prefix" <<'PY'
import os, sys, kovi
library = kovi.load_library()
assert os.path.realpath(library.path).startswith(os.path.realpath(sys.argv[1])), library.path
assert kovi.Engine().eval({"op": "merge", "mappings": [{"a": 1}, {"b": 2}]}) == {"a": 1, "b": 2}
PY
# pip installs the package from the sources without the package index (the
# build needs nothing but the standard library), into a virtual environment.
"$system_python" -m venv "$prefix/venv"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$prefix/venv/bin/pip" install -q "$source_dir/bindings/python"
KOVI_ENGINE_LIBRARY="$(find "$prefix" -name 'libkovi_engine.so.0' | head -n1)" "$prefix/venv/bin/python" -c '
import kovi
assert kovi.Engine().eval({"op": "merge", "mappings": [{"a": 1}]}) == {"a": 1}
'
echo "install check passed"
