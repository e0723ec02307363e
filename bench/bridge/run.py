#!/usr/bin/python3
"""kovi-bridge end to end: device events per second and latency through a
real broker, with every step committed and with persistence off.

For each configuration a broker (mosquitto, on a free localhost port) and
a bridge serving DEVICES starter plugs are started afresh (the database in
a new folder under the build folder, on disk), and kovi-bridge-load drives
them: first a burst of EVENTS reports (BURST_SECONDS at most) with at most
WINDOW unanswered (events per second, from the first report published to
the last value received), then RATE reports a second for SECONDS after a second of the same
unmeasured (latency from a report's publication to its value's arrival at
the hub: p50, p99, the largest).
The bridge's own commit times come from its stats topic. A last row
replaces the bridge with a stand-in inside the load generator that answers
each report at once: the floor that the broker and the load cost. Everything
runs on this machine: the broker, the bridge and the load generator share
its cores.

    bench/bridge/run.py [--build build] [--devices 1000] [--events 50000]
                        [--rate 1000] [--seconds 10] [--window 2000]
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, process, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"mosquitto ended with {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    sys.exit("mosquitto did not start")


class Stats:
    """The bridge's stats messages and its state, through paho when the
    system has it."""

    def __init__(self, port):
        self.stats = []
        self.online = threading.Event()
        try:
            import paho.mqtt.client as mqtt
        except ImportError:
            self.client = None
            return
        args = (mqtt.CallbackAPIVersion.VERSION1,) if hasattr(mqtt, "CallbackAPIVersion") else ()
        self.client = mqtt.Client(*args, client_id=f"kovi-bench-stats-{os.getpid()}")
        self.client.on_connect = lambda c, u, f, rc: c.subscribe([("kovi/bridge/stats", 0), ("kovi/bridge/state", 0)])

        def on_message(c, u, m):
            if m.topic == "kovi/bridge/state" and m.payload == b"online":
                self.online.set()
            elif m.topic == "kovi/bridge/stats":
                try:
                    self.stats.append((time.monotonic(), json.loads(m.payload)))
                except ValueError:
                    pass

        self.client.on_message = on_message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def wait_online(self, bridge, timeout=30):
        if self.client is None:
            time.sleep(2)
            return
        deadline = time.monotonic() + timeout
        while not self.online.wait(0.1):
            if bridge.poll() is not None or time.monotonic() > deadline:
                sys.exit("kovi-bridge did not come on line (see its log)")

    def commit_ms(self, since):
        got = [s["commit_ms"] for t, s in self.stats if t >= since and isinstance(s.get("commit_ms"), dict)]
        if not got:
            return None
        return max(g.get("p50") or 0 for g in got), max(g.get("p99") or 0 for g in got)

    def close(self):
        if self.client:
            self.client.disconnect()
            self.client.loop_stop()


def load(exe, port, args):
    r = subprocess.run([str(exe), "--broker", f"127.0.0.1:{port}", *map(str, args)], capture_output=True, text=True)
    if r.returncode != 0 and not r.stdout.strip():
        sys.exit(f"kovi-bridge-load failed: {r.stderr}")
    return json.loads(r.stdout)


def run(options, kind):
    """One configuration: "durable", "volatile" (the bridge with persistence
    on and off) or "stand-in" (no bridge: the load generator answers each
    report itself, for what the broker and the load cost alone)."""
    build = Path(options.build).resolve()
    bridge_exe = build / "bridge" / "kovi-bridge"
    load_exe = build / "bench" / "bridge" / "kovi-bridge-load"
    for exe in (bridge_exe, load_exe):
        if not exe.exists():
            sys.exit(f"{exe} is missing: build it (scripts/build.sh)")
    folder = build / "bench-bridge" / kind
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)

    port = free_port()
    # Without set_tcp_nodelay the broker's own writes wait for Nagle's
    # algorithm, which alone puts milliseconds on every hop.
    (folder / "mosquitto.conf").write_text(
        f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\nset_tcp_nodelay true\n"
        "max_queued_messages 1000000\nmax_inflight_messages 0\n")
    broker = subprocess.Popen(["mosquitto", "-c", str(folder / "mosquitto.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(port, broker)
    stats = Stats(port)
    bridge = None
    log = None
    if kind != "stand-in":
        plug = str(REPO / "examples" / "devices" / "smart_plug.json")
        config = {
            "broker": {"host": "127.0.0.1", "port": port, "client_id": "kovi-bridge-bench"},
            "packs": [str(REPO / "packs" / "starter" / "starter.json")],
            "database": "bench.db",
            "devices": [{"id": f"plug{i}", "description": plug} for i in range(options.devices)],
            "workers": options.workers,
            "stats_interval_s": 1,
            "persistence": kind == "durable",
        }
        (folder / "bridge.json").write_text(json.dumps(config))
        log = open(folder / "bridge.log", "wb")
        bridge = subprocess.Popen([str(bridge_exe), "--config", str(folder / "bridge.json")], stdout=log,
                                  stderr=subprocess.STDOUT, cwd=folder)
    code = 0
    try:
        if bridge:
            stats.wait_online(bridge)
        common = ["--devices", options.devices, "--prefix", "plug"] + (["--stand-in"] if kind == "stand-in" else [])
        burst = load(load_exe, port, common + ["--mode", "burst", "--events", options.events, "--window", options.window,
                                               "--seconds", options.burst_seconds])
        time.sleep(1)  # the burst's last messages out of the way
        since = time.monotonic()
        trace = ["--trace", f"{options.trace}.{kind}"] if options.trace else []
        rate = load(load_exe, port, common + ["--mode", "rate", "--rate", options.rate, "--seconds", options.seconds] + trace)
        time.sleep(1.2 if bridge else 0)  # the stats message that covers the end of the run
        commit = stats.commit_ms(since) if kind == "durable" else None
    finally:
        if bridge:
            bridge.send_signal(signal.SIGTERM)
            try:
                code = bridge.wait(timeout=30)
            except subprocess.TimeoutExpired:
                bridge.kill()
                code = "killed"
            log.close()
        stats.close()
        broker.terminate()
        broker.wait()
    if code != 0:
        print(f"note: kovi-bridge ended with {code}; see {folder / 'bridge.log'}", file=sys.stderr)
    return burst, rate, commit


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=str(REPO / "build"))
    p.add_argument("--devices", type=int, default=1000)
    p.add_argument("--events", type=int, default=50000)
    p.add_argument("--window", type=int, default=2000)
    p.add_argument("--burst-seconds", type=float, default=20, help="the burst's time limit")
    p.add_argument("--rate", type=float, default=1000)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--workers", type=int, default=0)
    p.add_argument("--trace", help="write each fixed-rate event's publication time and latency (ms) to TRACE.<kind>")
    options = p.parse_args()
    if not shutil.which("mosquitto"):
        sys.exit("mosquitto is not installed (scripts/setup.sh installs it)")

    names = {
        "durable": "kovi-bridge, persistence on (every step committed)",
        "volatile": "kovi-bridge, persistence off",
        "stand-in": "no bridge: a stand-in answers at once (broker and load alone)",
    }
    rows = [(kind, *run(options, kind)) for kind in ("durable", "volatile", "stand-in")]

    print(f"kovi-bridge end to end: {options.devices} plugs; broker, bridge and load share {os.cpu_count()} cores")
    head = ("", "burst events/s", f"at {options.rate:g}/s: p50 ms", "p99 ms", "max ms", "unanswered",
            "commit p50 / p99 ms")
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")
    for kind, burst, rate, commit in rows:
        commit_text = f"{commit[0]:.2f} / {commit[1]:.2f}" if commit else "-"
        print(f"| {names[kind]} | {burst['events_per_s']:,.0f} | {rate['p50_ms']:.2f} | {rate['p99_ms']:.2f} | "
              f"{rate['max_ms']:.2f} | {burst['unanswered'] + rate['unanswered']} | {commit_text} |")


if __name__ == "__main__":
    main()
