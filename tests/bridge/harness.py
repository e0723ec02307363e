"""What the end-to-end tests of kovi-bridge share: a broker of their own, the
bridge as a user runs it, a hub that sees every message, and what
`kovi simulate --json` says a host should see.

The binaries come from the environment (CTest sets them) or from the
first build folder of the repository that has them:
KOVI_BRIDGE (kovi-bridge), KOVI_DEVICE (kovi-device), KOVI_TOOL (kovi).
"""

import functools
import getpass
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import paho.mqtt.client as mqtt

REPO = Path(__file__).resolve().parents[2]
STARTER_PACK = REPO / "packs" / "starter" / "starter.json"
DEVICES = REPO / "examples" / "devices"
SESSIONS = REPO / "examples" / "sessions"
BASE = "kovi"

# The starter devices the tests run, by the id the bridge knows them by.
STARTER_DEVICES = {
    "switch": "wall_switch",
    "plug": "smart_plug",
    "curtain": "curtain",
    "button": "scene_button",
}

# How long a test waits for something the bridge should do at once: long
# enough for a loaded two-core machine, short enough that a fault fails
# the test instead of hanging the suite.
PATIENCE = 10.0


BINARIES = {"bridge": ("KOVI_BRIDGE", "bridge/kovi-bridge"),
            "device": ("KOVI_DEVICE", "bridge/device_sim/kovi-device"),
            "tool": ("KOVI_TOOL", "tools/kovi/kovi")}


def binaries():
    """The three programs, or the names of those that are missing: each
    from its environment variable, else from the first build folder that
    has all three (so that they come from one build)."""
    def executable(path):
        return path.is_file() and os.access(path, os.X_OK)

    builds = [b for b in sorted(REPO.glob("build*"))
              if all(executable(b / relative) for _, relative in BINARIES.values())]
    found = {}
    for name, (env, relative) in BINARIES.items():
        if os.environ.get(env):
            found[name] = Path(os.environ[env])
        elif builds:
            found[name] = builds[0] / relative
        else:
            found[name] = None
    missing = [name for name, path in found.items() if path is None or not path.exists()]
    return found, missing


def mosquitto_path():
    return shutil.which("mosquitto") or ("/usr/sbin/mosquitto" if os.path.exists("/usr/sbin/mosquitto") else None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=PATIENCE, interval=0.01, what="a condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def make_client(client_id, clean_session=True):
    # paho 2 asks which callback signatures the program uses; paho 1 has no
    # such choice and uses these.
    if hasattr(mqtt, "CallbackAPIVersion"):
        return mqtt.Client(mqtt.CallbackAPIVersion.VERSION1, client_id=client_id, clean_session=clean_session)
    return mqtt.Client(client_id=client_id, clean_session=clean_session)


class Broker:
    """A mosquitto of the test's own on a free localhost port; with
    persistence, its retained messages and sessions survive a restart."""

    def __init__(self, directory, persistence=True):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.persistence = persistence
        self.process = None
        self.config = self.directory / "mosquitto.conf"
        self.log = self.directory / "mosquitto.log"
        self.extra = []  # more configuration lines (a password file, ...)

    def write_config(self):
        lines = [
            f"listener {self.port} 127.0.0.1",
            "allow_anonymous true",
            "set_tcp_nodelay true",
            # Started as root, mosquitto would become the user mosquitto,
            # who cannot write the test's folder.
            f"user {getpass.getuser()}",
            f"log_dest file {self.log}",
            "log_type error",
            "log_type warning",
            "log_type notice",
            "log_type information",
            # Messages queued for the bridge while it is down (the crash
            # test) must not be dropped.
            "max_queued_messages 100000",
        ]
        if self.persistence:
            lines += ["persistence true", f"persistence_location {self.directory}/", "autosave_interval 1"]
        else:
            lines += ["persistence false"]
        lines += self.extra
        self.config.write_text("\n".join(lines) + "\n")

    def start(self):
        exe = mosquitto_path()
        assert exe, "mosquitto is not installed"
        self.write_config()
        self.process = subprocess.Popen([exe, "-c", str(self.config)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

        def accepting():
            if self.process.poll() is not None:
                raise AssertionError(f"mosquitto exited with {self.process.returncode}: {self.log_text()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                return False

        wait_until(accepting, what=f"mosquitto on port {self.port}")
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def restart(self, persistence=None):
        self.stop()
        if persistence is not None:
            self.persistence = persistence
            if not persistence:
                for f in self.directory.glob("*.db"):
                    f.unlink()
        return self.start()

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""


class Message:
    __slots__ = ("topic", "payload", "retain", "time")

    def __init__(self, topic, payload, retain, at):
        self.topic, self.payload, self.retain, self.time = topic, payload, retain, at

    def text(self):
        return self.payload.decode("utf-8", errors="replace")

    def json(self):
        return json.loads(self.payload)

    def __repr__(self):
        text = self.text()
        return f"{self.topic} {text[:200]}{'...' if len(text) > 200 else ''}{' (retained)' if self.retain else ''}"


class Hub:
    """An MQTT client that sees everything under the base topic, in arrival
    order, and publishes what a hub or a device would."""

    def __init__(self, broker, client_id="kovi-test-hub", subscribe=f"{BASE}/#", username=None):
        self.broker = broker
        self.messages = []
        self.cond = threading.Condition()
        self.client = make_client(f"{client_id}-{os.getpid()}-{time.monotonic_ns() % 100000}")
        self.subscribed = threading.Event()
        self.connected = threading.Event()
        self.topic_filter = subscribe

        def on_connect(client, userdata, flags, rc):
            if rc == 0:
                self.connected.set()
                client.subscribe(self.topic_filter, qos=1)

        def on_subscribe(client, userdata, mid, granted):
            self.subscribed.set()

        def on_disconnect(client, userdata, rc):
            self.connected.clear()

        def on_message(client, userdata, msg):
            m = Message(msg.topic, bytes(msg.payload), bool(msg.retain), time.monotonic())
            with self.cond:
                self.messages.append(m)
                self.cond.notify_all()

        self.client.on_connect = on_connect
        self.client.on_subscribe = on_subscribe
        self.client.on_disconnect = on_disconnect
        self.client.on_message = on_message
        self.username = username
        if username:
            self.client.username_pw_set(*username)
        self.client.reconnect_delay_set(min_delay=0.05, max_delay=0.5)
        self.client.max_inflight_messages_set(1000)
        self.client.max_queued_messages_set(0)
        self.client.connect("127.0.0.1", broker.port, keepalive=30)
        self.client.loop_start()
        if not self.subscribed.wait(PATIENCE):
            raise AssertionError("the hub could not subscribe")

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()

    def publish(self, topic, payload, qos=1, retain=False, wait=True):
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload, separators=(",", ":"))
        info = self.client.publish(topic, payload, qos=qos, retain=retain)
        if wait and qos > 0:
            info.wait_for_publish(PATIENCE)
        return info

    def mark(self):
        with self.cond:
            return len(self.messages)

    def since(self, mark=0, topic=None, prefix=None):
        with self.cond:
            out = self.messages[mark:]
        if topic is not None:
            out = [m for m in out if m.topic == topic]
        if prefix is not None:
            out = [m for m in out if m.topic.startswith(prefix)]
        return out

    def wait_for(self, predicate, timeout=PATIENCE, mark=0, what="a message"):
        """The first message from `mark` on that satisfies the predicate."""
        deadline = time.monotonic() + timeout
        seen = mark
        with self.cond:
            while True:
                for m in self.messages[seen:]:
                    if predicate(m):
                        return m
                seen = len(self.messages)
                left = deadline - time.monotonic()
                if left <= 0:
                    tail = "\n  ".join(repr(m) for m in self.messages[max(mark, len(self.messages) - 15):])
                    raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}; the last messages:\n  {tail}")
                self.cond.wait(left)

    def wait_topic(self, topic, mark=0, payload=None, timeout=PATIENCE):
        def match(m):
            return m.topic == topic and (payload is None or m.payload == (payload.encode() if isinstance(payload, str) else payload))
        return self.wait_for(match, timeout, mark, what=f"{topic}" + (f" = {payload!r}" if payload is not None else ""))

    def wait_count(self, predicate, count, timeout=PATIENCE, mark=0, what="messages"):
        def enough():
            return len([m for m in self.since(mark) if predicate(m)]) >= count
        wait_until(enough, timeout, what=f"{count} {what}")

    def retained(self, topic_filter=f"{BASE}/#", settle=0.5):
        """The retained messages a hub that subscribes now gets, by topic."""
        got = {}
        done = threading.Event()
        client = make_client(f"kovi-test-retained-{time.monotonic_ns() % 1000000}")

        def on_connect(c, u, f, rc):
            c.subscribe(topic_filter, qos=1)

        def on_message(c, u, msg):
            if msg.retain:
                got[msg.topic] = bytes(msg.payload)

        client.on_connect = on_connect
        client.on_message = on_message
        if self.username:
            client.username_pw_set(*self.username)
        client.connect("127.0.0.1", self.broker.port, keepalive=30)
        client.loop_start()
        time.sleep(settle)
        client.disconnect()
        client.loop_stop()
        return got


class Bridge:
    """kovi-bridge as a user runs it: a configuration file beside its
    database, started and stopped as a service is."""

    def __init__(self, exe, directory, broker, devices, name="bridge", packs=None, shard=None, **settings):
        self.exe = Path(exe)
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.broker = broker
        self.name = name
        self.shard = shard
        # Shards of one fleet share the configuration, as their user does;
        # each has its own database (the bridge puts "-i" in its name).
        self.config_path = self.directory / f"{name}.json"
        self.log_path = self.directory / (f"{name}-{shard.split('/')[0]}.log" if shard else f"{name}.log")
        self.process = None
        self.config = {
            "broker": {"host": "127.0.0.1", "port": broker.port, "client_id": f"kovi-bridge-{name}", "keepalive": 5},
            "base_topic": BASE,
            "packs": [str(p) for p in (packs or [STARTER_PACK])],
            "database": f"{name}.db",
            "devices": [self.device_entry(d) for d in devices],
            "commit_interval_ms": 5,
            "stats_interval_s": 10,
            "time_scale": 1.0,
            "persistence": True,
        }
        for key, value in settings.items():
            self.config[key] = value
        self.write_config()

    @staticmethod
    def device_entry(device):
        if isinstance(device, dict):
            return device
        return {"id": device, "description": str(DEVICES / f"{STARTER_DEVICES[device]}.json")}

    def write_config(self):
        self.config_path.write_text(json.dumps(self.config, indent=2))

    def command(self, *extra):
        args = [str(self.exe), "--config", str(self.config_path), "--verbose"]
        if self.shard:
            args += ["--shard", self.shard]
        return args + list(extra)

    def start(self, hub=None, wait=True):
        assert self.process is None or self.process.poll() is not None, "already running"
        mark = hub.mark() if hub else 0
        log = open(self.log_path, "ab")
        log.write(f"---- start {time.strftime('%H:%M:%S')} ----\n".encode())
        log.flush()
        self.process = subprocess.Popen(self.command(), stdout=log, stderr=subprocess.STDOUT, cwd=self.directory)
        log.close()
        if hub and wait:
            self.wait_online(hub, mark)
        return mark

    def start_settled(self, hub, device_ids, settle=0.3):
        """Starts the bridge and waits until it has published what making
        its devices publishes (each descriptor, then quiet): the mark
        after it."""
        mark = self.start(hub)
        for d in device_ids:
            hub.wait_topic(f"{BASE}/{d}/descriptor", mark)
        time.sleep(settle)
        return hub.mark()

    def wait_online(self, hub, mark, timeout=PATIENCE):
        def online(m):
            if self.process.poll() is not None:
                raise AssertionError(f"kovi-bridge exited with {self.process.returncode}:\n{self.log_tail()}")
            return m.topic == f"{BASE}/bridge/state" and m.payload == b"online" and not m.retain
        hub.wait_for(online, timeout, mark, what=f"kovi-bridge {self.name} online")

    def running(self):
        return self.process is not None and self.process.poll() is None

    def signal(self, sig):
        self.process.send_signal(sig)

    def stop(self, timeout=PATIENCE):
        """SIGTERM; the exit status."""
        if not self.running():
            return self.process.returncode if self.process else None
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"kovi-bridge did not end within {timeout} s of SIGTERM:\n{self.log_tail()}")

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()

    def export(self, device_id):
        r = self.run_export(device_id)
        assert r.returncode == 0, f"export of {device_id} failed ({r.returncode}): {r.stderr.decode(errors='replace')}"
        return json.loads(r.stdout)

    def run_export(self, device_id):
        args = [str(self.exe), "export", "--config", str(self.config_path), "--device", device_id]
        if self.shard:
            args += ["--shard", self.shard]
        return subprocess.run(args, capture_output=True, timeout=PATIENCE, cwd=self.directory)

    def log_text(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def log_tail(self, lines=40):
        return "\n".join(self.log_text().splitlines()[-lines:])


def stored_driver(row):
    """The driver state in an exported row, as a dict (the row may carry it
    as an object or as its JSON text)."""
    for key in ("state", "driver"):
        if key in row:
            state = row[key]
            return json.loads(state) if isinstance(state, str) else state
    raise AssertionError(f"an exported row without a driver state: {sorted(row)}")


def stored_timers(row):
    """The pending timers of an exported row, as {name: deadline}."""
    timers = row.get("timers", [])
    if isinstance(timers, str):
        timers = json.loads(timers)
    if isinstance(timers, dict):
        return dict(timers)
    return {t["name"]: t.get("deadline", t.get("at")) for t in timers}


# ---- what the engine says a host sees ----

def run_tool(*args, stdin=None):
    found, _ = binaries()
    r = subprocess.run([str(found["tool"]), *map(str, args)], capture_output=True, input=stdin, timeout=60)
    assert r.returncode == 0, f"kovi {' '.join(map(str, args))}: {r.stderr.decode(errors='replace')}"
    return r.stdout.decode()


@functools.lru_cache(maxsize=None)
def simulated(device_file, session_file, pack=str(STARTER_PACK)):
    """`kovi simulate --json` of a session: [{"at", "input", "outputs"}]."""
    out = run_tool("simulate", "--rules", pack, "--device", device_file, "--session", session_file, "--json")
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def recorded_final_driver(device_file, session_file, directory, pack=str(STARTER_PACK)):
    """The driver state an uninterrupted host ends a session with
    (`kovi record`)."""
    out = Path(directory) / "uninterrupted.rec"
    run_tool("record", "--rules", pack, "--device", device_file, "--session", session_file, "--out", out)
    lines = [json.loads(l) for l in out.read_text().splitlines() if l.strip()]
    return lines[-1]["driver"]


def read_session(path):
    return [json.loads(l) for l in Path(path).read_text().splitlines() if l.strip()]


def write_session(path, steps):
    Path(path).write_text("".join(json.dumps(s) + "\n" for s in steps))


# What the hub compares, one entry per message: the outputs a host acts on
# through the broker. Timers are the bridge's own business and settings
# stay in its database; the descriptor is compared on its own (a bridge
# republishes it whenever it likes, retained).

def expected_entry(output):
    kind = output["type"]
    if kind == "value":
        return ("value", output["prop"], output["value"])
    if kind == "absent":
        return ("absent", output["prop"], None)
    if kind == "event":
        return ("event", output["prop"], output["kind"])
    if kind == "reject":
        return ("reject", output["prop"], output["code"], output["reason"])
    if kind == "send_message":
        return ("send", output["json"])
    return None


def event_kind(payload):
    """The event's kind from an event message: the payload is the kind (as
    JSON text or plain text) or an object that names it."""
    try:
        value = json.loads(payload)
    except ValueError:
        return payload.decode(errors="replace")
    if isinstance(value, dict):
        for key in ("kind", "event_type", "event"):
            if key in value:
                return value[key]
    return value


def observed_entry(device_id, m):
    """The entry of a message the hub saw for the device, or None for a
    message outside the comparison."""
    own = f"{BASE}/{device_id}/"
    if m.topic == f"{BASE}/device/{device_id}/send":
        return ("send", m.json())
    if not m.topic.startswith(own):
        return None
    rest = m.topic[len(own):]
    if rest.endswith("/set") or rest in ("availability", "descriptor", "error"):
        return None
    if rest == "reject":
        r = m.json()
        return ("reject", r.get("prop"), r.get("code"), r.get("reason"))
    if rest.startswith("event/"):
        return ("event", rest[len("event/"):], event_kind(m.payload))
    if "/" in rest:
        return None
    if m.payload == b"":
        return ("absent", rest, None)
    return ("value", rest, m.json())


def expected_entries(steps):
    return [e for s in steps for e in map(expected_entry, s["outputs"]) if e is not None]


def expected_descriptor(steps):
    last = None
    for s in steps:
        for o in s["outputs"]:
            if o["type"] == "descriptor":
                last = o["desc"]
    return last


def publish_input(hub, device_id, input_, wait=True):
    """A session input as it reaches the bridge: a command through the
    hub's command topic, anything else from the device."""
    if input_["type"] == "command":
        hub.publish(f"{BASE}/{device_id}/{input_['prop']}/set", json.dumps(input_["value"]), wait=wait)
    else:
        hub.publish(f"{BASE}/device/{device_id}/input", input_, wait=wait)


def play_session(hub, device_id, steps, time_scale, mark):
    """Feeds a simulated session's inputs to the bridge in order, each at
    its time (scaled) and never before the previous step's outputs arrived;
    a timer step is waited for, since the bridge's clock fires it. Returns
    the entries the hub saw."""
    expected = []
    last_at = None
    last_sent = time.monotonic()
    for step in steps:
        entries = [e for e in map(expected_entry, step["outputs"]) if e is not None]
        if step["input"]["type"] != "timer":
            if last_at is not None:
                due = last_sent + (step["at"] - last_at) / time_scale
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            last_sent = time.monotonic()
            last_at = step["at"]
            publish_input(hub, device_id, step["input"])
        expected += entries
        want = len(expected)
        try:
            hub.wait_count(lambda m: observed_entry(device_id, m) is not None, want, mark=mark,
                           what=f"the outputs of {device_id}'s step at {step['at']} ({step['input']['type']})")
        except AssertionError:
            break  # the comparison below says what differs
    time.sleep(0.3)  # anything more the bridge publishes counts too
    return [observed_entry(device_id, m) for m in hub.since(mark) if observed_entry(device_id, m) is not None]
