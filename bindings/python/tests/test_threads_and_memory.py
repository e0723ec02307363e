"""The binding under load: every response is given back to the engine, and
calls from many threads at once each get their own correct answer."""

from __future__ import annotations

import gc
import os
import threading
import tracemalloc
from typing import Callable, List

import pytest

import kovi

from test_driver import PLUG_STATE_REPORT

THREADS = 8
CALLS = 200


def rss_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc to read the resident size")
def test_no_memory_grows_over_2000_calls(engine: kovi.Engine, starter_id: str, device) -> None:
    """Each answer here is about 64 KiB, so a response that is never freed
    would add some 128 MiB over the loop; successes and failures, parsed
    and raw, all count."""
    blob = "x" * 65536
    driver = kovi.Driver.create(engine, device("smart_plug"), rules_id=starter_id)
    driver.connected(0)
    driver.report(0.5, PLUG_STATE_REPORT, "state")

    def one_round(i: int) -> None:
        kind = i % 4
        if kind == 0:
            assert engine.eval({"op": "merge", "mappings": [{"blob": blob, "i": i}]})["i"] == i
        elif kind == 1:
            with pytest.raises(kovi.EngineError):
                engine.eval({"op": "nope", "padding": blob})
        elif kind == 2:
            assert engine.eval_text('{"op":"merge","mappings":[{"b":"%s"}]}' % blob).startswith('{"ok":true')
        else:
            driver.report(float(i), {"19": 1000 + i % 50, "17": 1, "t": 1000 + i})

    for i in range(200):  # let the allocators settle first
        one_round(i)
    gc.collect()
    tracemalloc.start()
    python_before = tracemalloc.get_traced_memory()[0]
    rss_before = rss_bytes()
    for i in range(200, 2200):
        one_round(i)
    gc.collect()
    rss_growth = rss_bytes() - rss_before
    python_growth = tracemalloc.get_traced_memory()[0] - python_before
    tracemalloc.stop()
    assert rss_growth < 16 * 2**20, f"resident memory grew by {rss_growth} bytes"
    assert python_growth < 2**20, f"Python objects grew by {python_growth} bytes"


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc to read the resident size")
def test_every_step_gives_its_answer_back(engine: kovi.Engine, starter_id: str, device) -> None:
    """A plug whose name makes its state some 128 KiB: each step's answer
    holds it, so steps that never gave their answers back would add some
    75 MiB over the loop. Every kind of step counts."""
    plug = dict(device("smart_plug"), name="x" * 131072)
    driver = kovi.Driver.create(engine, plug, rules_id=starter_id)
    driver.connected(0)
    driver.report(0.5, PLUG_STATE_REPORT, "state")
    assert len(driver.state_bytes) > 131072

    def one_round(i: int) -> None:
        kind = i % 6
        if kind == 0:
            driver.step(float(i), {"type": "message", "channel": "passive", "json": {"19": 1000 + i % 50}})
        elif kind == 1:
            driver.command(float(i), "switch", i % 12 == 1)
        elif kind == 2:
            driver.timer(float(i), "none pending")
        elif kind == 3:
            driver.disconnected(float(i))
        elif kind == 4:
            driver.connected(float(i))
        else:
            driver.report(float(i), {"19": 1000 + i % 50, "17": 1, "t": 1000 + i})

    for i in range(60):  # let the allocators settle first
        one_round(i)
    gc.collect()
    rss_before = rss_bytes()
    for i in range(60, 660):
        one_round(i)
    gc.collect()
    rss_growth = rss_bytes() - rss_before
    assert rss_growth < 16 * 2**20, f"resident memory grew by {rss_growth} bytes"


def run_threads(work: Callable[[int], None]) -> None:
    """Run work(0..THREADS-1) on as many threads started together; fail
    with the first exception any of them raised."""
    barrier = threading.Barrier(THREADS)
    failures: List[BaseException] = []

    def body(n: int) -> None:
        try:
            barrier.wait()
            work(n)
        except BaseException as exc:  # noqa: BLE001 - handed to the main thread
            failures.append(exc)

    threads = [threading.Thread(target=body, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "a thread did not finish"
    if failures:
        raise failures[0]


def test_threads_share_one_engine(engine: kovi.Engine, starter_id: str, device) -> None:
    """8 threads x 200 calls: merges, checks, failures and driver steps of a
    plug of each thread's own, every answer checked."""
    plug = device("smart_plug")
    descriptor = engine.create(plug, rules_id=starter_id)["assembly"]["descriptor"]
    counts = [0] * THREADS

    def work(n: int) -> None:
        driver = kovi.Driver.create(engine, plug, rules_id=starter_id)
        driver.connected(0)
        driver.report(0.5, PLUG_STATE_REPORT, "state")
        for i in range(CALLS):
            kind = i % 4
            if kind == 0:
                key = f"t{n}-{i}"
                assert engine.eval({"op": "merge", "mappings": [{key: {"n": n}}, {key: {"i": i}}]}) == {key: {"n": n, "i": i}}
            elif kind == 1:
                assert engine.check(descriptor, {}, "power_on_state", ["power_off", "power_on", "last"][n % 3]) == {
                    "accept": ["power_off", "power_on", "last"][n % 3]
                }
            elif kind == 2:
                with pytest.raises(kovi.EngineError, match="^unknown engine operation$"):
                    engine.eval({"op": f"thread-{n}"})
            else:
                watts = 100 * n + i  # tenths of a watt: unique to this thread and call
                assert driver.report(float(i), {"19": watts, "t": 1000 + i}) == [
                    {"type": "value", "prop": "power", "value": watts / 10}
                ]
            counts[n] += 1
        assert driver.state["seq"] == 1 + CALLS // 4

    run_threads(work)
    assert counts == [CALLS] * THREADS


def test_threads_stepping_one_driver_lose_no_step(engine: kovi.Engine, starter_id: str, device) -> None:
    """Steps on one Driver are taken one at a time: every report of every
    thread counts, and the energy counter adds them all up."""
    driver = kovi.Driver.create(engine, device("smart_plug"), rules_id=starter_id)
    driver.connected(0)
    driver.report(0.5, PLUG_STATE_REPORT, "state")
    per_thread = 25

    def work(n: int) -> None:
        for i in range(per_thread):
            # no device timestamp: the report count stands in, so every
            # report counts whatever order the threads take
            driver.report(float(i + 1), {"17": 10})

    run_threads(work)
    assert driver.state["seq"] == 1 + THREADS * per_thread
    assert driver.state["assembly"]["bindings"]["energy"]["total"] == 10.0 * THREADS * per_thread

