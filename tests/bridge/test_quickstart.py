"""scripts/quickstart.sh as a newcomer runs it: the hub's view of the curtain
and the plug printed as it arrives, everything stopped at the end, and
Ctrl-C in the middle stops everything too, leaving no process behind."""

import os
import signal
import subprocess
import time
from pathlib import Path

import harness

SCRIPT = harness.REPO / "scripts" / "quickstart.sh"


def environment(programs, state, scale):
    build = Path(programs["bridge"]).resolve().parents[1]
    return dict(os.environ, KOVI_BUILD=str(build), KOVI_STATE=str(state), TIME_SCALE=str(scale))


def leftovers(state):
    """Processes still running that the script started (they inherit its
    KOVI_STATE)."""
    found = []
    for p in Path("/proc").iterdir():
        if not p.name.isdigit() or int(p.name) == os.getpid():
            continue
        try:
            environ = (p / "environ").read_bytes().split(b"\0")
            if f"KOVI_STATE={state}".encode() not in environ:
                continue
            found.append(f"{p.name}: " + (p / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace"))
        except OSError:
            continue
    return found


def test_quickstart_shows_the_hub_view_and_stops_cleanly(programs, tmp_path):
    state = tmp_path / "state"
    r = subprocess.run(["bash", str(SCRIPT)], env=environment(programs, state, 40), capture_output=True,
                       timeout=120, stdin=subprocess.DEVNULL)
    out = r.stdout.decode()
    assert r.returncode == 0, f"{out}\n{r.stderr.decode()}"
    for line in ("kovi/bridge/state online", "kovi/curtain/cover_state \"opening\"",
                 "kovi/curtain/cover_state \"stopped\"", "kovi/plug/energy 0.06", "kovi/curtain/reject",
                 "kovi/bridge/state offline", "discovery/cover/kovi_curtain/cover_state/config (a hub entity)",
                 "discovery/sensor/kovi_plug/energy/config (a hub entity)"):
        assert line in out, f"{line!r} not in the output:\n{out}"
    assert "kovi/device/" not in out and "/hub/" not in out
    assert (state / "bridge.db").exists()
    assert not leftovers(state)


def test_ctrl_c_stops_everything(programs, tmp_path):
    state = tmp_path / "state"
    # In a process group of its own, as in a terminal's foreground.
    p = subprocess.Popen(["bash", str(SCRIPT)], env=environment(programs, state, 2), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
    # Wait until the devices are playing (a value the plug reported), then
    # Ctrl-C: SIGINT to the foreground process group, the script and
    # whatever it runs in the foreground at that moment, as a terminal
    # sends it. (To the script alone, bash would take a SIGINT that came
    # while a foreground command ran as that command's business.)
    deadline = time.monotonic() + 30
    seen = b""
    while b"kovi/plug/power" not in seen and time.monotonic() < deadline:
        seen += p.stdout.readline()
    assert b"kovi/plug/power" in seen, seen.decode()
    os.killpg(p.pid, signal.SIGINT)
    out, err = p.communicate(timeout=30)
    assert p.returncode == 130, err.decode()
    assert b"kovi/bridge/state offline" in seen + out
    time.sleep(0.2)
    assert not leftovers(state)
