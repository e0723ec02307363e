"""The tool on a terminal, run under a pseudo-terminal as a person runs it:
colour in the timeline, the findings, the errors and the replay
differences, and nothing but colour (the text without its colour codes is
byte for byte the piped output); no colour with --no-color, with NO_COLOR
set (even empty), with TERM=dumb or into a pipe. A progress line on
standard error during long work when standard error is a terminal, cleared
at the end, and never in piped output.

Usage: terminal.py KOVI SOURCE_DIR SCRATCH_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import tty

KOVI, SRC, SCRATCH = sys.argv[1:4]
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what)
        print(f"FAIL {what}\n{detail}")


def run(args, out_tty=False, err_tty=False, env=None, feed=None):
    """Runs kovi with standard output and/or error on a pseudo-terminal
    (raw, so that the bytes are the tool's own); `feed` writes its
    standard input. Returns (stdout, stderr, status)."""
    environment = dict(os.environ, TERM="xterm")
    environment.pop("NO_COLOR", None)
    environment.update(env or {})
    ends = {}
    readers = {}
    for name, wanted in (("out", out_tty), ("err", err_tty)):
        if wanted:
            master, slave = os.openpty()
            tty.setraw(slave)
            ends[name] = (master, slave)
    proc = subprocess.Popen(
        [KOVI] + args,
        stdin=subprocess.PIPE if feed else subprocess.DEVNULL,
        stdout=ends["out"][1] if "out" in ends else subprocess.PIPE,
        stderr=ends["err"][1] if "err" in ends else subprocess.PIPE,
        env=environment,
        cwd=SCRATCH,
    )
    got = {"out": b"", "err": b""}

    def drain(name, fd):
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the terminal's other end closed
                return
            if not chunk:
                return
            got[name] += chunk

    for name in ("out", "err"):
        fd = ends[name][0] if name in ends else getattr(proc, "std" + name).fileno()
        readers[name] = threading.Thread(target=drain, args=(name, fd))
        readers[name].start()
    for _, slave in ends.values():
        os.close(slave)
    if feed:
        feed(proc.stdin)
        proc.stdin.close()
    status = proc.wait(timeout=60)
    for r in readers.values():
        r.join(timeout=10)
    for master, _ in ends.values():
        os.close(master)
    return got["out"], got["err"], status


shutil.rmtree(SCRATCH, ignore_errors=True)
os.makedirs(SCRATCH)
pack = os.path.join(SRC, "packs/starter/starter.json")
tools = os.path.join(SRC, "tests/tools")
# The starter pack with the light's brightness read on 1..50: a replay of
# the bulb's recording then differs.
scaled = json.load(open(pack))
scaled["entities"]["light"]["state"]["fields"]["brightness"]["args"][4] = 50
json.dump(scaled, open(os.path.join(SCRATCH, "scaled.json"), "w"))

# name, arguments: each prints something in colour on a terminal.
cases = [
    ("simulate's timeline", ["simulate", "--rules", pack, "--device", f"{SRC}/examples/devices/curtain.json",
                             "--session", f"{SRC}/examples/sessions/curtain.jsonl"]),
    ("simulate's host view", ["simulate", "--rules", pack, "--device", f"{SRC}/examples/devices/colour_bulb.json"]),
    ("check-rules' findings", ["check-rules", "--strict", f"{tools}/mistakes_pack.json"]),
    ("check-rules' ok", ["check-rules", pack]),
    ("an engine error with its place", ["create", "--rules", f"{tools}/explain_pack.json",
                                        "--device", f"{SRC}/examples/devices/desk_lamp.json"]),
    ("a step that fails", ["simulate", "--rules", f"{tools}/failing_read_pack.json",
                           "--device", f"{SRC}/examples/devices/desk_lamp.json"]),
    ("replay's differences", ["replay", "--rules", "scaled.json", f"{SRC}/examples/recordings/colour_bulb.jsonl"]),
    ("eval's error and place", ["eval", "--rules", pack, '{"op": "add", "args": [{"op": "gett"}, 1]}']),
]
for name, args in cases:
    plain, plain_err, plain_status = run(args)
    coloured, _, status = run(args, out_tty=True)
    check(f"{name}: in colour on a terminal", COLOUR.search(coloured) is not None, coloured.decode()[:300])
    check(f"{name}: the colour is all that differs", COLOUR.sub(b"", coloured) == plain and status == plain_status,
          f"piped:\n{plain.decode()}\nterminal:\n{coloured.decode()}")
    check(f"{name}: no colour codes in a pipe", b"\x1b" not in plain + plain_err)
    for why, extra, env in (("--no-color", ["--no-color"], None), ("NO_COLOR set", [], {"NO_COLOR": "1"}),
                            ("NO_COLOR empty", [], {"NO_COLOR": ""}), ("TERM=dumb", [], {"TERM": "dumb"})):
        out, _, _ = run(args + extra, out_tty=True, env=env)
        check(f"{name}: no colour with {why}", out == plain, out.decode()[:300])
# --no-color before the command too.
out, _, _ = run(["--no-color"] + cases[0][1], out_tty=True)
check("--no-color before the command", out == run(cases[0][1])[0])

# ---- the progress line ---------------------------------------------------------
# Long work, made long by a slow writer: a recording (or a pack) that comes
# through standard input in two parts a second apart.
recording = open(os.path.join(SRC, "examples/recordings/curtain.jsonl"), "rb").read()
starter = open(pack, "rb").read()


def slowly(data):
    def feed(stdin):
        stdin.write(data[: len(data) // 2])
        stdin.flush()
        time.sleep(1.0)
        stdin.write(data[len(data) // 2:])

    return feed


for name, args, data, words in (
    ("replay", ["replay", "--rules", pack, "-"], recording, b"replaying -: reading"),
    ("check-rules", ["check-rules", "--strict", "-"], starter, b"checking -: reading the file"),
):
    plain, plain_err, plain_status = run(args, feed=slowly(data))
    out, err, status = run(args, err_tty=True, feed=slowly(data))
    check(f"{name}: a progress line on a terminal", words in err and err.startswith(b"\r\x1b[K"), repr(err[:200]))
    check(f"{name}: the progress line is cleared at the end", err.endswith(b"\r\x1b[K"), repr(err[-100:]))
    check(f"{name}: the progress line is all there is on standard error",
          re.sub(rb"\r\x1b\[K[^\r]*", b"", err) == b"", repr(err[:300]))
    check(f"{name}: standard output is the same", out == plain and status == plain_status and status == 0,
          f"{plain!r}\n{out!r}")
    check(f"{name}: no progress line into a pipe", plain_err == b"", repr(plain_err))

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("terminal checks passed")
