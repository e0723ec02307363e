import os

import pytest

import harness


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: a test of several seconds (crash, broker restart)")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)


@pytest.fixture(scope="session")
def programs():
    """kovi-bridge, kovi-device and kovi. Under CTest (KOVI_BRIDGE set) a
    missing program fails the tests; run by hand, it skips them."""
    found, missing = harness.binaries()
    if not harness.mosquitto_path():
        missing.append("mosquitto")
    if missing:
        message = "missing: " + ", ".join(missing) + " (build kovi-bridge and kovi-device; scripts/setup.sh installs mosquitto)"
        if os.environ.get("KOVI_BRIDGE"):
            pytest.fail(message)
        pytest.skip(message)
    return found


@pytest.fixture
def broker(tmp_path, programs):
    b = harness.Broker(tmp_path / "broker").start()
    yield b
    b.stop()


@pytest.fixture
def hub(broker):
    h = harness.Hub(broker)
    yield h
    h.close()


@pytest.fixture
def bridges(request, tmp_path, broker, programs):
    """Makes bridges on the test's broker; stops each at the end (and shows
    its log when the test failed)."""
    made = []

    def make(devices, name="bridge", **settings):
        b = harness.Bridge(programs["bridge"], tmp_path / "bridge", broker, devices, name=name, **settings)
        made.append(b)
        return b

    yield make
    failed = getattr(request.node, "report_call", None) is not None and request.node.report_call.failed
    for b in made:
        b.kill() if failed else b.stop()
        if failed:
            print(f"\n---- {b.name} log ({b.log_path}) ----\n{b.log_tail(80)}")
    if failed:
        print(f"\n---- broker log ----\n{broker.log_text()[-4000:]}")
