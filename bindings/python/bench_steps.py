#!/usr/bin/env python3
"""Steps per second of the starter plug driven through the Python binding.

A long session of the starter pack's plug (examples/devices/smart_plug.json)
as a Python host drives it: after connecting and a full-state report, a
report every second with a changing power (DP 19) and a growing energy
counter (DP 17), each one a ``Driver.report`` step (the request encoded
around the stored state, the engine's step, the answer decoded into the
next state). The same session as bench/session_bench.cpp runs in C++.

    KOVI_ENGINE_LIBRARY=build/engine/libkovi_engine.so \\
        python3 bindings/python/bench_steps.py [--steps N] [--repeat R]

Prints the median of R runs of N steps each, in steps per second.
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(HERE))  # the package beside this file, installed or not

import kovi  # noqa: E402


def plug_driver(engine: kovi.Engine) -> kovi.Driver:
    pack = json.loads((REPO / "packs" / "starter" / "starter.json").read_text(encoding="utf-8"))
    device = json.loads((REPO / "examples" / "devices" / "smart_plug.json").read_text(encoding="utf-8"))
    engine.install_rules("starter", pack)
    driver = kovi.Driver.create(engine, device, rules_id="starter")
    driver.connected(0)
    driver.report(0.5, {"1": True, "17": 0, "18": 452, "19": 1012, "20": 2302}, "state")
    return driver


def run(driver: kovi.Driver, first: int, steps: int) -> float:
    """Feed ``steps`` reports starting at second ``first``; return the
    elapsed wall time."""
    report = driver.report
    energy = 100 + first
    start = time.perf_counter()
    for i in range(first, first + steps):
        energy += i % 7
        report(float(i), {"19": 1000 + (i * 37) % 2000, "17": energy, "t": 1000 + i})
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=20000, help="report steps per run (default 20000)")
    parser.add_argument("--repeat", type=int, default=5, help="runs; the median is reported (default 5)")
    args = parser.parse_args()

    engine = kovi.Engine()
    driver = plug_driver(engine)
    run(driver, 1, 500)  # warm up
    second = 501
    rates = []
    for _ in range(args.repeat):
        elapsed = run(driver, second, args.steps)
        second += args.steps
        rates.append(args.steps / elapsed)

    state_bytes = len(json.dumps(driver.state, separators=(",", ":"), ensure_ascii=False).encode("utf-8"))
    print(f"library      {engine.library.path}")
    print(f"python       {sys.version.split()[0]}")
    print(f"state        {state_bytes} bytes, seq {driver.state['seq']}")
    print(f"runs         {args.repeat} x {args.steps} report steps")
    print(f"steps/s      {statistics.median(rates):,.0f} (median; min {min(rates):,.0f}, max {max(rates):,.0f})")


if __name__ == "__main__":
    main()
