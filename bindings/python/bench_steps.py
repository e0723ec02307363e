#!/usr/bin/env python3
"""Steps per second of the starter plug driven through the Python binding.

A long session of the starter pack's plug (examples/devices/smart_plug.json)
as a Python host drives it: after connecting and a full-state report, a
report every second with a changing power (DP 19) and a growing energy
counter (DP 17). The same session as bench/session_bench.cpp runs in C++.
Three loops run it, interleaved in every round so that they share the
machine's load alike:

- binding: ``Driver.report``, as a host calls it;
- bytes:   a plain bytes-only Python host: the request's tail written by
           the json module and concatenated around the state's bytes, the
           answer split with ``rfind``, the outputs decoded with
           ``json.loads``, the state's bytes kept;
- bare:    ``kovi_engine_eval`` and ``kovi_engine_free`` alone, on request
           texts built beforehand (the requests of a recorded stretch of
           the same session, replayed in turn): the engine and ctypes.

    KOVI_ENGINE_LIBRARY=build/engine/libkovi_engine.so \\
        python3 bindings/python/bench_steps.py [--steps N] [--repeat R]

Prints, for each loop, the median of R runs of N steps each in steps per
second, and the ratios of the medians of the per-round ratios.
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import statistics
import sys
import time
from pathlib import Path
from typing import Callable, Dict, List, Tuple

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(HERE))  # the package beside this file, installed or not

import kovi  # noqa: E402

RULES_ID = "starter"
RECORDED = 2000  # distinct requests the bare loop replays


def plug_driver(engine: kovi.Engine) -> kovi.Driver:
    pack = json.loads((REPO / "packs" / "starter" / "starter.json").read_text(encoding="utf-8"))
    device = json.loads((REPO / "examples" / "devices" / "smart_plug.json").read_text(encoding="utf-8"))
    engine.install_rules(RULES_ID, pack)
    driver = kovi.Driver.create(engine, device, rules_id=RULES_ID)
    driver.connected(0)
    driver.report(0.5, {"1": True, "17": 0, "18": 452, "19": 1012, "20": 2302}, "state")
    return driver


def dps(i: int, energy: int) -> Dict[str, int]:
    return {"19": 1000 + (i * 37) % 2000, "17": energy, "t": 1000 + i}


def run_binding(driver: kovi.Driver, first: int, steps: int) -> float:
    """Feed ``steps`` reports starting at second ``first`` through
    ``Driver.report``; return the elapsed wall time."""
    report = driver.report
    energy = 100 + first
    start = time.perf_counter()
    for i in range(first, first + steps):
        energy += i % 7
        report(float(i), {"19": 1000 + (i * 37) % 2000, "17": energy, "t": 1000 + i})
    return time.perf_counter() - start


class BytesLoop:
    """The same session with nothing but concatenation and the outputs'
    decoding per step; ``record`` keeps the requests it sent."""

    HEAD = b'{"ok":true,"value":{"driver":'
    MARK = b',"outputs":['

    def __init__(self, library: kovi.Library, state: bytes) -> None:
        self.eval = library._eval
        self.free = library._free
        self.state = state
        self.prefix = b'{"op":"handle","rules_id":"' + RULES_ID.encode() + b'","driver":'
        self.recorded: List[bytes] = []

    def run(self, first: int, steps: int, record: bool = False) -> float:
        eval_, free, string_at, loads = self.eval, self.free, ctypes.string_at, json.loads
        dumps = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False, check_circular=False).encode
        prefix, head, mark, skip = self.prefix, len(self.HEAD), self.MARK, len(self.MARK) - 1
        state = self.state
        energy = 100 + first
        start = time.perf_counter()
        for i in range(first, first + steps):
            energy += i % 7
            rest = dumps({"now": float(i), "input": {"type": "message", "channel": "active", "json": {
                "19": 1000 + (i * 37) % 2000, "17": energy, "t": 1000 + i}}}).encode()
            request = b"".join((prefix, state, b",", rest[1:]))
            if record:
                self.recorded.append(request)
            pointer = eval_(request)
            answer = string_at(pointer)
            free(pointer)
            at = answer.rfind(mark)  # the plug's outputs hold no "outputs" member
            outputs = loads(answer[at + skip : -2])
            assert outputs is not None
            state = answer[head:at]
        elapsed = time.perf_counter() - start
        self.state = state
        return elapsed


def record_requests(driver: kovi.Driver, run: Callable[[], object]) -> List[bytes]:
    """The requests ``driver`` sends to the engine while ``run`` runs."""
    sent: List[bytes] = []
    real = driver._eval

    def recording(request: bytes) -> object:
        sent.append(request)
        return real(request)

    driver._eval = recording
    try:
        run()
    finally:
        driver._eval = real
    return sent


def run_bare(library: kovi.Library, requests: List[bytes], steps: int) -> float:
    """``steps`` calls on the prebuilt ``requests``, in turn."""
    eval_, free = library._eval, library._free
    count = len(requests)
    order = [requests[i % count] for i in range(steps)]
    start = time.perf_counter()
    for request in order:
        free(eval_(request))
    return time.perf_counter() - start


def median_and_range(values: List[float]) -> Tuple[float, float, float]:
    return statistics.median(values), min(values), max(values)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=20000, help="report steps per run (default 20000)")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; medians are reported (default 5)")
    args = parser.parse_args()

    engine = kovi.Engine()
    library = engine.library
    driver = plug_driver(engine)
    twin = BytesLoop(library, driver.state_bytes)

    # warm up, and record the requests the bare loop sends
    second = 1
    run_binding(driver, second, 500)
    twin.run(second, 500)
    second += 500
    twin.run(second, RECORDED, record=True)
    sent = record_requests(driver, lambda: run_binding(driver, second, RECORDED))
    second += RECORDED
    requests = twin.recorded
    # the binding sends exactly what the bytes loop sends, and keeps the same state
    assert sent == requests, "the binding and the bytes loop send different requests"
    assert driver.state_bytes == twin.state, "the binding and the bytes loop disagree"

    rates: Dict[str, List[float]] = {"binding": [], "bytes": [], "bare": []}
    loops: Dict[str, Callable[[], float]] = {
        "binding": lambda: run_binding(driver, second, args.steps),
        "bytes": lambda: twin.run(second, args.steps),
        "bare": lambda: run_bare(library, requests, args.steps),
    }
    ratios: Dict[str, List[float]] = {"bytes/binding": [], "bare/binding": [], "bare/bytes": []}
    for _ in range(args.repeat):
        round_rates = {name: args.steps / loop() for name, loop in loops.items()}
        second += args.steps
        for name, rate in round_rates.items():
            rates[name].append(rate)
        for name in ratios:
            top, bottom = name.split("/")
            ratios[name].append(round_rates[top] / round_rates[bottom])

    print(f"library      {library.path}")
    print(f"python       {sys.version.split()[0]}")
    print(f"state        {len(driver.state_bytes)} bytes, seq {driver.state['seq']}")
    print(f"runs         {args.repeat} rounds x {args.steps} report steps per loop")
    try:
        print(f"load         {' '.join(f'{x:.2f}' for x in os.getloadavg())} (1, 5, 15 min) on {os.cpu_count()} cores")
    except OSError:
        pass
    for name, values in rates.items():
        mid, low, high = median_and_range(values)
        print(f"{name:<12} {mid:>8,.0f} steps/s (median; min {low:,.0f}, max {high:,.0f})")
    for name, values in ratios.items():
        mid, low, high = median_and_range(values)
        print(f"{name:<12} {mid:>8.2f}x (median of the rounds; min {low:.2f}, max {high:.2f})")


if __name__ == "__main__":
    main()
