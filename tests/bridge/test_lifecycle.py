"""The bridge's life as a service: stopped with SIGTERM under load, devices
added and removed at run time, retained messages that are old news, its
stats, its will, a device moved to another bridge, its configuration
checked before it starts, and a broker that wants a password."""

import json
import signal
import subprocess
import threading
import time

import pytest

import harness

B = harness.BASE
PLUG = json.loads((harness.DEVICES / "smart_plug.json").read_text())


def bring_up(hub, device_id, name="smart_plug"):
    for step in harness.read_session(harness.SESSIONS / f"{name}.jsonl")[:2]:
        harness.publish_input(hub, device_id, step["input"])


def report(hub, device_id, increment, t, wait=True):
    harness.publish_input(hub, device_id, {"type": "message", "channel": "active", "json": {"17": increment, "t": t}},
                          wait=wait)


def energy_total(bridge, device_id="plug"):
    return harness.stored_driver(bridge.export(device_id))["assembly"]["bindings"]["energy"]["total"]


def test_sigterm_under_load_finishes_what_it_took_and_the_rest_waits(hub, bridges):
    """SIGTERM amid a stream of reports: exit 0 and offline; every stored
    step's outputs were published before the exit; what was not taken is
    taken by the next run, so nothing is lost."""
    bridge = bridges(["plug"])
    mark = bridge.start_settled(hub, ["plug"])
    bring_up(hub, "plug")
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0")
    reports = 2000

    def device():  # about 4,000 reports a second: a backlog at the stop
        for i in range(reports):
            report(hub, "plug", 1, 1718500000 + i, wait=False)
            if i % 4 == 0:
                time.sleep(0.001)

    feeder = threading.Thread(target=device)
    feeder.start()
    harness.wait_until(lambda: energy_total(bridge) >= 100, what="100 reports stored")
    bridge.signal(signal.SIGTERM)
    code = bridge.process.wait(timeout=harness.PATIENCE)
    assert code == 0, bridge.log_tail()
    hub.wait_topic(f"{B}/bridge/state", mark, payload="offline")
    feeder.join()
    stored = energy_total(bridge)
    assert 100 <= stored < reports, f"stored {stored}: the stream was not cut by the stop"
    seen = [m.json() for m in hub.since(mark, topic=f"{B}/plug/energy")]
    assert seen[-1] * 1000 == pytest.approx(stored), f"stored {stored}, but the hub saw {seen[-1]} last"

    bridge.start(hub)
    hub.wait_for(lambda m: m.topic == f"{B}/plug/energy" and m.json() == reports / 1000, mark=mark,
                 what=f"the energy of all {reports} reports")
    assert energy_total(bridge) == reports


def test_a_device_added_at_run_time_is_kept_and_one_removed_is_gone(hub, bridges):
    bridge = bridges([])
    mark = bridge.start(hub)
    hub.publish(f"{B}/bridge/devices/add", {"id": "p1", "description": PLUG, "correlation": 7})
    answer = hub.wait_topic(f"{B}/bridge/response", mark).json()
    assert answer == {"correlation": 7, "ok": True}
    hub.wait_topic(f"{B}/p1/descriptor", mark)
    bring_up(hub, "p1")
    report(hub, "p1", 5, 1718500001)
    hub.wait_topic(f"{B}/p1/energy", mark, payload="0.005")

    # Kept across a restart.
    assert bridge.stop() == 0
    restart = bridge.start(hub)
    report(hub, "p1", 2, 1718500002)
    hub.wait_topic(f"{B}/p1/energy", restart, payload="0.007")

    # Removed: its retained topics cleared, its inputs refused, not back after a restart.
    before = hub.retained(f"{B}/p1/#")
    assert f"{B}/p1/energy" in before and f"{B}/p1/descriptor" in before
    removal = hub.mark()
    hub.publish(f"{B}/bridge/devices/remove", {"id": "p1", "correlation": "rm"})
    assert hub.wait_topic(f"{B}/bridge/response", removal).json() == {"correlation": "rm", "ok": True}
    harness.wait_until(lambda: not hub.retained(f"{B}/p1/#", settle=0.2) or None,
                       what="p1's retained topics cleared")
    report(hub, "p1", 1, 1718500003)
    hub.wait_topic(f"{B}/p1/error", removal)
    assert bridge.stop() == 0
    after = bridge.start(hub)
    report(hub, "p1", 1, 1718500004)
    hub.wait_topic(f"{B}/p1/error", after)
    assert bridge.run_export("p1").returncode != 0


def test_the_same_add_again_is_answered_ok_and_changes_nothing(hub, bridges):
    """docs/bridge.md: adding a device that is there with the same
    description and options answers ok (a request sent again when its
    answer was lost); another description is refused."""
    bridge = bridges([])
    mark = bridge.start(hub)
    hub.publish(f"{B}/bridge/devices/add", {"id": "p1", "description": PLUG, "correlation": 7})
    assert hub.wait_topic(f"{B}/bridge/response", mark).json() == {"correlation": 7, "ok": True}
    bring_up(hub, "p1")
    report(hub, "p1", 5, 1718500001)
    hub.wait_topic(f"{B}/p1/energy", mark, payload="0.005")
    again = hub.mark()
    hub.publish(f"{B}/bridge/devices/add", {"id": "p1", "description": PLUG, "correlation": 8})
    assert hub.wait_topic(f"{B}/bridge/response", again).json() == {"correlation": 8, "ok": True}
    assert energy_total(bridge, "p1") == 5
    other = hub.mark()
    curtain = json.loads((harness.DEVICES / "curtain.json").read_text())
    hub.publish(f"{B}/bridge/devices/add", {"id": "p1", "description": curtain, "correlation": 9})
    answer = hub.wait_topic(f"{B}/bridge/response", other).json()
    assert answer["ok"] is False and answer["correlation"] == 9


def test_retained_inputs_and_commands_are_not_replayed(hub, bridges):
    """A retained message on an input or command topic reaches a running
    bridge once, as any message (a live subscriber cannot tell); at the
    next start the broker hands it over again as retained, old news the
    bridge leaves alone."""
    bridge = bridges(["plug"])
    mark = bridge.start_settled(hub, ["plug"])
    bring_up(hub, "plug")
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0")
    hub.publish(f"{B}/device/plug/input", {"type": "message", "channel": "active", "json": {"17": 9, "t": 1718500009}},
                retain=True)
    hub.publish(f"{B}/plug/switch/set", "false", retain=True)
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0.009")
    hub.wait_topic(f"{B}/device/plug/send", mark)
    assert bridge.stop() == 0
    restart = bridge.start(hub)
    report(hub, "plug", 1, 1718500010)
    hub.wait_topic(f"{B}/plug/energy", restart, payload="0.01")
    assert len(hub.since(mark, topic=f"{B}/device/plug/send")) == 1, "the retained command was taken again"
    assert energy_total(bridge) == 10
    hub.publish(f"{B}/device/plug/input", b"", retain=True)
    hub.publish(f"{B}/plug/switch/set", b"", retain=True)


def test_a_timer_input_from_the_broker_is_refused(hub, bridges):
    bridge = bridges(["curtain"])
    mark = bridge.start_settled(hub, ["curtain"])
    bring_up(hub, "curtain", "curtain")
    hub.wait_topic(f"{B}/curtain/position", mark)
    harness.publish_input(hub, "curtain", {"type": "message", "channel": "active", "json": {"1": "open"}})
    hub.wait_topic(f"{B}/curtain/cover_state", mark, payload='"opening"')
    hub.publish(f"{B}/device/curtain/input", {"type": "timer", "name": "c0:settle"})
    error = hub.wait_topic(f"{B}/curtain/error", mark).json()
    assert error["input"] == {"type": "timer", "name": "c0:settle"}
    assert json.loads(hub.since(mark, topic=f"{B}/curtain/cover_state")[-1].payload) == "opening"
    assert "c0:settle" in harness.stored_timers(bridge.export("curtain"))


def test_stats_are_published_as_documented(hub, bridges):
    bridge = bridges(["plug"], stats_interval_s=0.5)
    mark = bridge.start_settled(hub, ["plug"])
    bring_up(hub, "plug")
    for i in range(20):
        report(hub, "plug", 1, 1718500000 + i, wait=False)
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0.02")
    hub.publish(f"{B}/device/plug/input", b"not json")

    def busy(m):
        return m.topic == f"{B}/bridge/stats" and m.json().get("steps_per_s", 0) > 0

    stats = hub.wait_for(busy, mark=mark, what="stats of a busy bridge").json()
    assert set(stats) >= {"devices", "steps_per_s", "errors_per_s", "queue", "commit_ms"}, stats
    assert stats["devices"] == 1
    assert set(stats["commit_ms"]) >= {"p50", "p99"}
    assert 0 <= stats["commit_ms"]["p50"] <= stats["commit_ms"]["p99"]
    hub.wait_for(lambda m: m.topic == f"{B}/bridge/stats" and m.json().get("errors_per_s", 0) > 0, mark=mark,
                 what="stats counting the refused input")


def test_a_bridge_that_dies_is_offline_by_its_will(hub, bridges):
    bridge = bridges(["plug"])
    mark = bridge.start(hub)
    bridge.kill()
    hub.wait_topic(f"{B}/bridge/state", mark, payload="offline")
    assert hub.retained(f"{B}/bridge/state")[f"{B}/bridge/state"] == b"offline"
    again = bridge.start(hub)
    assert hub.retained(f"{B}/bridge/state")[f"{B}/bridge/state"] == b"online"
    assert again


def test_a_device_moves_to_another_bridge_with_its_counters_and_timers(hub, bridges, tmp_path):
    old = bridges(["plug", "curtain"], name="old", time_scale=0.5)
    mark = old.start_settled(hub, ["plug", "curtain"])
    bring_up(hub, "plug")
    bring_up(hub, "curtain", "curtain")
    report(hub, "plug", 42, 1718500001)
    hub.wait_topic(f"{B}/plug/energy", mark, payload="0.042")
    # The curtain moves: its settle timer (8 s at this scale) is pending.
    harness.publish_input(hub, "curtain", {"type": "message", "channel": "active", "json": {"1": "open"}})
    hub.wait_topic(f"{B}/curtain/cover_state", mark, payload='"opening"')
    rows = {d: old.export(d) for d in ("plug", "curtain")}
    assert old.stop() == 0

    new = bridges([], name="new", time_scale=0.5)
    for device_id, row in rows.items():
        r = subprocess.run([str(new.exe), "import", "--config", str(new.config_path)],
                           input=json.dumps(row).encode(), capture_output=True, timeout=harness.PATIENCE)
        assert r.returncode == 0, r.stderr.decode()
    moved = new.start(hub)
    report(hub, "plug", 8, 1718500002)
    hub.wait_topic(f"{B}/plug/energy", moved, payload="0.05")
    assert harness.stored_timers(new.export("curtain")) == harness.stored_timers(rows["curtain"])
    # An import beside a running bridge is refused.
    r = subprocess.run([str(new.exe), "import", "--config", str(new.config_path)],
                       input=json.dumps(rows["plug"]).encode(), capture_output=True, timeout=harness.PATIENCE)
    assert r.returncode != 0 and r.stderr
    assert new.stop() == 0


def write_config(tmp_path, config):
    path = tmp_path / "check.json"
    path.write_text(config if isinstance(config, str) else json.dumps(config))
    return path


GOOD = {"packs": [str(harness.STARTER_PACK)], "database": "check.db",
        "devices": [{"id": "plug", "description": str(harness.DEVICES / "smart_plug.json")}]}

# (case, configuration, what the message names)
BAD_CONFIGS = [
    ("not JSON", "{", "check.json"),
    ("no packs", {k: v for k, v in GOOD.items() if k != "packs"}, "packs"),
    ("no database", {k: v for k, v in GOOD.items() if k != "database"}, "database"),
    ("a port out of range", dict(GOOD, broker={"port": 70000}), "broker.port"),
    ("a misspelt member", dict(GOOD, comit_interval_ms=5), "comit_interval_ms"),
    ("a pack file that is missing", dict(GOOD, packs=["/nonexistent/pack.json"]), "/nonexistent/pack.json"),
    ("a pack that fails its checks", dict(GOOD, packs=[str(harness.REPO / "tests" / "fixtures" / "broken_pack.json")]),
     "entities"),
    ("a device id with /", dict(GOOD, devices=[{"id": "a/b", "description": GOOD["devices"][0]["description"]}]),
     "devices[0].id"),
    ("the reserved id bridge", dict(GOOD, devices=[{"id": "bridge", "description": GOOD["devices"][0]["description"]}]),
     "devices[0].id"),
    ("an id twice", dict(GOOD, devices=GOOD["devices"] * 2), "devices[1].id"),
    ("a description file that is missing", dict(GOOD, devices=[{"id": "x", "description": "/nonexistent.json"}]),
     "devices[0].description"),
    ("a time scale of 0", dict(GOOD, time_scale=0), "time_scale"),
]


@pytest.mark.parametrize("case, config, names", BAD_CONFIGS, ids=[c[0] for c in BAD_CONFIGS])
def test_a_bad_configuration_is_refused_before_start(case, config, names, programs, tmp_path):
    path = write_config(tmp_path, config)
    for args in (["--check"], []):
        r = subprocess.run([str(programs["bridge"]), "--config", str(path), *args], capture_output=True,
                           timeout=harness.PATIENCE)
        assert r.returncode == 2, f"{args}: {r.returncode} {r.stderr.decode()}"
        assert names in r.stderr.decode(), r.stderr.decode()
    assert not (tmp_path / "check.db").exists() or case == "a pack that fails its checks"


def test_a_good_configuration_checks_ok(programs, tmp_path):
    path = write_config(tmp_path, GOOD)
    r = subprocess.run([str(programs["bridge"]), "--config", str(path), "--check"], capture_output=True,
                       timeout=harness.PATIENCE)
    assert r.returncode == 0, r.stderr.decode()
    assert b"ok" in r.stdout


def test_a_broker_that_wants_a_password(programs, tmp_path):
    """The user and password_file reach the broker; a wrong password is
    told in the log and tried again, never taken for a reason to stop."""
    broker = harness.Broker(tmp_path / "broker")
    passwords = tmp_path / "broker" / "passwords"
    subprocess.run(["mosquitto_passwd", "-b", "-c", str(passwords), "kovi", "s3cret word"], check=True,
                   capture_output=True)
    broker.extra = [f"password_file {passwords}", "allow_anonymous false"]
    broker.start()
    hub = harness.Hub(broker, username=("kovi", "s3cret word"))
    (tmp_path / "password-right").write_text("s3cret word\n")
    (tmp_path / "password-wrong").write_text("guess\n")
    try:
        for name, password_file in (("wrong", "password-wrong"), ("right", "password-right")):
            bridge = harness.Bridge(programs["bridge"], tmp_path / name, broker, ["plug"], name=name)
            bridge.config["broker"].update(user="kovi", password_file=str(tmp_path / password_file))
            bridge.write_config()
            if name == "wrong":
                bridge.start(hub, wait=False)
                harness.wait_until(lambda: "warn" in bridge.log_text() or "error" in bridge.log_text(),
                                   what="the refusal in the log")
                time.sleep(1)
                assert bridge.running(), bridge.log_tail()
                assert "guess" not in bridge.log_text(), "the password is in the log"
                assert bridge.stop() == 0
            else:
                mark = bridge.start(hub)
                bring_up(hub, "plug")
                hub.wait_topic(f"{B}/plug/energy", mark, payload="0")
                assert bridge.stop() == 0
    finally:
        hub.close()
        broker.stop()
