"""kovi simulate --watch and kovi check-rules --watch as an author uses them:
the watcher started on copies of the files in a scratch directory, the
files changed the ways editors and people change them, and each new round
read from the watcher's output. Every wait has a timeout; the only pauses
are the short ones that show that nothing more happens.

Also measures a round (from the save to the round's last line written) for
the starter pack's curtain and prints the figures.

Usage: watch.py KOVI SOURCE_DIR SCRATCH_DIR
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

KOVI, SRC, SCRATCH = sys.argv[1:4]
END = b"(Ctrl-C stops)\n"  # ends the status line of every round
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what)
        print(f"FAIL {what}\n{detail}")


class Watcher:
    """A kovi --watch process, its standard output and error read as one."""

    def __init__(self, args, cwd):
        self.proc = subprocess.Popen([KOVI] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = b""
        self.skip = 0  # rounds a loaded machine split off a save
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            with self.cond:
                if not chunk:
                    self.cond.notify_all()
                    return
                self.out += chunk
                self.cond.notify_all()

    def rounds(self):
        with self.cond:
            return self.out.count(END)

    def round(self, n, timeout=5.0):
        """The text of round n (from 1), once it is complete; None when it
        does not come in time."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.out.count(END) < n:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(left)
            parts = self.out.split(END)
            return (parts[n - 1] + END).decode()

    def quiet_for(self, seconds, rounds):
        """Whether no round beyond `rounds` starts within `seconds`."""
        time.sleep(seconds)
        return self.rounds() == rounds

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return "still running after SIGINT"


def save_by_rename(path, text):
    """As most editors save: a new file renamed over the old one."""
    tmp = os.path.join(os.path.dirname(path), ".~" + os.path.basename(path) + ".tmp")
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def save_like_vim(path, text):
    """The old file moved to a backup, a new file written, the backup removed."""
    backup = path + "~"
    os.rename(path, backup)
    with open(path, "w") as f:
        f.write(text)
    os.remove(backup)


def misspell_first_get(node):
    """The first {"op": "get"} of the pack becomes {"op": "gett"}."""
    if isinstance(node, dict):
        if node.get("op") == "get":
            node["op"] = "gett"
            return True
        return any(misspell_first_get(v) for v in node.values())
    if isinstance(node, list):
        return any(misspell_first_get(v) for v in node)
    return False


shutil.rmtree(SCRATCH, ignore_errors=True)
os.makedirs(SCRATCH)
pack_text = open(os.path.join(SRC, "packs/starter/starter.json")).read()
device_text = open(os.path.join(SRC, "examples/devices/curtain.json")).read()
session_text = open(os.path.join(SRC, "examples/sessions/curtain.jsonl")).read()
pack = os.path.join(SCRATCH, "pack.json")
device = os.path.join(SCRATCH, "curtain.json")
session = os.path.join(SCRATCH, "session.jsonl")
for path, text in ((pack, pack_text), (device, device_text), (session, session_text)):
    with open(path, "w") as f:
        f.write(text)

# ---- simulate --watch ----------------------------------------------------------
w = Watcher(["simulate", "--watch", "--rules", "pack.json", "--device", "curtain.json", "--session",
             "session.jsonl"], SCRATCH)
r = w.round(1)
check("simulate: the first round shows the timeline", r is not None and "command target = 80" in r
      and "exit 0" in r and "watching pack.json, curtain.json, session.jsonl" in r, r)

# A line appended to the session in place.
with open(session, "a") as f:
    f.write('{"at": 70, "input": {"type": "command", "prop": "target", "value": 10}}\n')
r = w.round(2)
check("simulate: an input appended to the session is run", r is not None and "70.000  command target = 10" in r, r)

# The pack saved with a syntax error: the error, and the watch goes on.
save_by_rename(pack, pack_text[:200])
r = w.round(3)
check("simulate: a pack that is not JSON shows where", r is not None and "kovi: pack.json:" in r and "exit 2" in r, r)
check("simulate: the watcher outlives a failing round", w.proc.poll() is None)

# The pack fixed, saved as vim saves: one round, with the timeline. (A
# machine so loaded that the three steps of the save are further apart than
# the watcher's quiet time may see two.)
save_like_vim(pack, pack_text)
r = w.round(4)
if r is not None and "exit 0" not in r:
    r = w.round(5 + w.skip)
    w.skip = 1
check("simulate: a pack saved through a backup is run again", r is not None and "command target = 80" in r
      and "exit 0" in r, r)
check("simulate: one save is one round", w.quiet_for(0.3, 4 + w.skip), w.out.decode()[-600:])

# A device the engine refuses: the engine's error, exit 1.
broken = json.loads(device_text)
del broken["id"]
save_by_rename(device, json.dumps(broken))
r = w.round(5 + w.skip)
check("simulate: a device change is run, its failure shown", r is not None and "error: " in r and "exit 1" in r, r)
save_by_rename(device, device_text)
check("simulate: the device restored", (w.round(6 + w.skip) or "").count("exit 0") == 1)

# A burst of writes is one round.
for i in range(10):
    with open(session, "w") as f:
        f.write(session_text + '{"at": 80, "input": {"type": "command", "prop": "target", "value": %d}}\n' % i)
r = w.round(7 + w.skip)
check("simulate: a burst of writes gives a round with the last", r is not None and "command target = 9" in r, r)
check("simulate: a burst of writes gives one round", w.quiet_for(0.3, 7 + w.skip), w.out.decode()[-600:])

# Another file in the same directory is no change.
with open(os.path.join(SCRATCH, "notes.txt"), "w") as f:
    f.write("not watched\n")
check("simulate: other files of the directory are not watched", w.quiet_for(0.3, 7 + w.skip))

# A round's time, from the save to its status line: the starter pack's
# curtain and its session, saved 20 times.
times = []
for i in range(20):
    rounds = w.rounds()
    text = session_text + '{"at": 90, "input": {"type": "command", "prop": "target", "value": %d}}\n' % (i + 20)
    started = time.monotonic()
    save_by_rename(session, text)
    r = w.round(rounds + 1)
    times.append(time.monotonic() - started)
    check(f"simulate: timed round {i}", r is not None and "command target = %d" % (i + 20) in r, r)
median = statistics.median(times)
print(f"watch round (save to output written), starter pack curtain: median {median * 1000:.0f} ms, "
      f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms over {len(times)} saves")
check("simulate: a round takes well under a second", median < 0.5, f"median {median:.3f} s")

status = w.stop()
check("simulate: Ctrl-C ends the watch with status 0", status == 0, f"status {status}")

# ---- check-rules --watch -------------------------------------------------------
w = Watcher(["check-rules", "--strict", "--watch", "pack.json"], SCRATCH)
r = w.round(1)
check("check-rules: the first round checks the pack", r is not None and "pack.json: ok, fingerprint" in r, r)
misspelt = json.loads(pack_text)
check("check-rules: the starter pack has a get to misspell", misspell_first_get(misspelt))
save_by_rename(pack, json.dumps(misspelt, indent=1))
r = w.round(2)
check("check-rules: a misspelt operation is found with its place",
      r is not None and "unknown operation `gett`; did you mean `get`?" in r and "exit 1" in r, r)
with open(pack, "w") as f:
    f.write(pack_text[:-20])
r = w.round(3)
check("check-rules: a truncated pack is said", r is not None and "kovi: pack.json:" in r and "exit 2" in r, r)
save_by_rename(pack, pack_text)
r = w.round(4)
check("check-rules: the pack fixed", r is not None and "ok, fingerprint" in r, r)
w.proc.send_signal(signal.SIGTERM)
try:
    status = w.proc.wait(timeout=5)
except subprocess.TimeoutExpired:
    w.proc.kill()
    status = "still running"
check("check-rules: SIGTERM ends the watch with status 0", status == 0, f"status {status}")

# ---- what cannot be watched ----------------------------------------------------
for name, args, expected in (
    ("standard input", ["check-rules", "--watch", "-"], "standard input cannot be watched"),
    ("a missing directory", ["check-rules", "--watch", "no/such/dir/pack.json"], "cannot watch no/such/dir"),
):
    done = subprocess.run([KOVI] + args, cwd=SCRATCH, capture_output=True, timeout=10)
    check(f"refused: {name}", done.returncode == 2 and expected in done.stderr.decode(),
          f"status {done.returncode}, stderr {done.stderr!r}")

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("watch checks passed")
