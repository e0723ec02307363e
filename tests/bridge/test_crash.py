"""Crash safety: kovi-bridge killed with SIGKILL at 20 random points of a
running session and started again each time.

The devices keep reporting whatever the bridge is doing, as real ones do
(QoS 1; the broker keeps what arrives while the bridge is down for its
persistent session): a metering plug reports an energy increment twenty
times a second, each with its own time stamp, so its stored counter tells
exactly which reports a state has taken; a curtain starts moving every few
seconds and never says it stopped, so only its settle timer stops it.

After every kill, before the restart, the stored rows (`kovi-bridge
export`) must each be a state the uninterrupted run (`kovi record` of the
same session) passes through: no report lost or taken twice, no timer step
lost; and at least as far on as the last output the hub saw, since a
step's outputs are published only after its state is committed. A stored
curtain that is moving must have its settle timer stored. At the end,
every pending timer has fired and both devices are in the state the
uninterrupted run ends in."""

import json
import random
import threading
import time

import pytest

import harness

SCALE = 10.0            # the bridge's clock: a session second is 0.1 s
PLUG_PERIOD = 0.5       # session seconds between the plug's reports
MOVE_PERIOD = 40.0      # session seconds between the curtain's moves
DURATION = 130.0        # session seconds (13 s)
KILLS = 20
T0 = 1718500000         # the devices' clocks at the start


def crash_session(rng):
    plug = [
        {"at": 0.0, "input": {"type": "connected"}},
        {"at": 0.2, "input": {"type": "message", "channel": "state",
                              "json": {"1": True, "9": 0, "17": 0, "18": 452, "19": 1012, "20": 2302,
                                       "38": "power_off", "41": False}}},
    ]
    at = 1.0
    while at < DURATION:
        report = {"17": rng.randint(1, 20), "19": rng.randint(900, 3000), "t": T0 + int(at * 10)}
        plug.append({"at": round(at, 3), "input": {"type": "message", "channel": "active", "json": report}})
        at += PLUG_PERIOD
    curtain = [
        {"at": 0.0, "input": {"type": "connected"}},
        {"at": 0.2, "input": {"type": "message", "channel": "state", "json": {"1": "stop", "2": 20, "3": 20, "8": "forward"}}},
    ]
    at, word, position = 5.0, "open", 20
    while at + 25 < DURATION:
        curtain.append({"at": at, "input": {"type": "message", "channel": "active",
                                            "json": {"1": word, "t": T0 + int(at * 10)}}})
        position = 90 if word == "open" else 10
        curtain.append({"at": at + 20, "input": {"type": "message", "channel": "active",
                                                 "json": {"3": position, "t": T0 + int((at + 20) * 10)}}})
        word = "close" if word == "open" else "open"
        at += MOVE_PERIOD
    return {"plug": plug, "curtain": curtain}


def essence(driver):
    """What a state says about the device's history: its values, the raw
    DPs, the step counter, the counters, the covers' and machines' states
    and the timers it waits for."""
    return {
        "values": driver["values"],
        "codes": driver["codes"],
        "dps": driver["dps"],
        "seq": driver["seq"],
        "counters": {k: (b.get("total"), b.get("last_ts")) for k, b in driver["assembly"]["bindings"].items()},
        "motions": [{k: m.get(k) for k in ("state", "target", "last")} for m in driver["motions"]],
        "machines": driver["machines"],
        "timers": sorted(driver["timers"]),
        "synced": driver["synced"],
    }


def recorded_states(device_file, steps, directory):
    """The uninterrupted run, step by step: [(at, input, essence)]."""
    session = directory / f"{device_file.stem}.jsonl"
    harness.write_session(session, steps)
    out = directory / f"{device_file.stem}.rec"
    harness.run_tool("record", "--rules", harness.STARTER_PACK, "--device", device_file, "--session", session, "--out", out)
    lines = [json.loads(l) for l in out.read_text().splitlines() if l.strip()]
    return [(l["at"], l["input"], essence(l["driver"])) for l in lines[1:]]


def step_of(states, stored):
    """The index of the recorded step whose state the stored one is, or
    None."""
    want = essence(stored)
    for i in range(len(states) - 1, -1, -1):
        if states[i][2] == want:
            return i
    return None


@pytest.mark.slow
def test_sigkill_at_random_points_loses_and_repeats_nothing(hub, bridges, tmp_path):
    rng = random.Random(20240615)
    sessions = crash_session(rng)
    files = {"plug": harness.DEVICES / "smart_plug.json", "curtain": harness.DEVICES / "curtain.json"}
    recorded = {d: recorded_states(files[d], sessions[d], tmp_path) for d in sessions}

    # The energy values the plug shows, each only after one step.
    energy_step = {}
    for i, (_, _, e) in enumerate(recorded["plug"]):
        energy_step.setdefault(json.dumps(e["values"].get("energy")), i)

    bridge = bridges(["plug", "curtain"], time_scale=SCALE, commit_interval_ms=5)
    bridge.start(hub)
    mark = hub.mark()

    # The devices: every input at its time, whatever the bridge is doing.
    schedule = sorted(((s["at"], d, s["input"]) for d, steps in sessions.items() for s in steps),
                      key=lambda x: x[0])
    published = []
    start = time.monotonic()
    done = threading.Event()

    def devices():
        for at, device_id, input_ in schedule:
            delay = start + at / SCALE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            harness.publish_input(hub, device_id, input_, wait=False)
            published.append((time.monotonic() - start, device_id))
        done.set()

    feeder = threading.Thread(target=devices, daemon=True)
    feeder.start()

    def hub_saw_plug_step():
        seen = -1
        for m in hub.since(mark, topic=f"{harness.BASE}/plug/energy"):
            step = energy_step.get(json.dumps(json.loads(m.payload)))
            assert step is not None, f"the hub saw an energy value no uninterrupted step gives: {m!r}"
            seen = max(seen, step)
        return seen

    kills = []
    for k in range(KILLS):
        time.sleep(rng.uniform(0.02, 0.55))  # now and then right after a start, amid the backlog
        seen_before = hub_saw_plug_step()
        bridge.kill()
        killed_at = time.monotonic() - start
        kills.append(killed_at)
        for device_id in ("plug", "curtain"):
            row = bridge.export(device_id)
            stored = harness.stored_driver(row)
            step = step_of(recorded[device_id], stored)
            context = f"kill {k + 1} at {killed_at:.3f} s, {device_id}"
            assert step is not None, (
                f"{context}: the stored state is none the uninterrupted run passes through "
                f"(a step lost or taken twice): {essence(stored)}")
            if device_id == "plug":
                arrived = sum(1 for _, d in list(published) if d == device_id)
                assert step < arrived, f"{context}: stored step {step} but only {arrived} inputs were published"
                assert step >= seen_before, (
                    f"{context}: the hub saw the outputs of step {seen_before}, but only step {step} is stored")
            pending = recorded[device_id][step][2]["timers"]
            timers = harness.stored_timers(row)
            for name in pending:
                assert name in timers, f"{context}: the state waits for timer {name} but the row stores none ({timers})"
        bridge.start(hub)

    done.wait(DURATION / SCALE + 5)
    final = {d: recorded[d][-1][2] for d in recorded}
    last_energy = final["plug"]["values"]["energy"]
    hub.wait_for(lambda m: m.topic == f"{harness.BASE}/plug/energy" and json.loads(m.payload) == last_energy,
                 timeout=harness.PATIENCE, mark=mark, what=f"the plug's last energy value {last_energy}")
    # The curtain's last move ends with its settle timer.
    harness.wait_until(lambda: essence(harness.stored_driver(bridge.export("curtain"))) == final["curtain"]
                       or None, timeout=harness.PATIENCE, what="the curtain's final state")
    assert bridge.stop() == 0
    for device_id in ("plug", "curtain"):
        stored = essence(harness.stored_driver(bridge.export(device_id)))
        if stored != final[device_id]:
            step = step_of(recorded[device_id], {**harness.stored_driver(bridge.export(device_id))})
            raise AssertionError(
                f"{device_id} ends at {'step ' + str(step) if step is not None else 'a state of no step'} of "
                f"{len(recorded[device_id]) - 1}; kills at {[round(k, 2) for k in kills]}\n"
                f"stored: {stored}\nexpected: {final[device_id]}")

    # The hub saw the curtain stop after every move: each settle timer fired.
    moves = sum(1 for s in sessions["curtain"] if s["input"].get("json", {}).get("1") in ("open", "close"))
    stopped = [m for m in hub.since(mark, topic=f"{harness.BASE}/curtain/cover_state") if m.payload == b'"stopped"']
    assert len(stopped) >= moves, f"{moves} moves but the hub saw the curtain stop {len(stopped)} times"
