#!/usr/bin/env python3
"""Writes seeds for kovi_fuzz_steps from the example recordings and the session tables.

    step_seeds.py RECORDINGS_DIR SESSIONS_DIR OUT_DIR

A seed is {"pack": ID, "state": STATE, "steps": [...]} (fuzz/fuzz_steps.cpp).

RECORDINGS_DIR/*.jsonl: the first line of a recording is its header (the
device and the created state, "driver"); every later line is one step, its
"at", "input" and the state after it, "driver". Each recording gives one
seed with the created state and every input, and one seed per step with
the state before that step and the inputs of up to three steps from there
(`rec-smart_plug-4.json`), so the fuzzer starts from states in the middle of
a session. Recordings are made with the starter pack.

SESSIONS_DIR/*.jsonl: each session table gives one seed with its lines as
steps (`session-plug.json`): "install" becomes {"pack": ID}, a "create"
line's device file (SESSIONS_DIR/../create/devices) is inlined, and what a
line expects of the answer is left out.
"""
import json
import pathlib
import sys

_STEPS_PER_STATE = 3
_STEP_MEMBERS = ("now", "input", "patch_driver", "rules_id")


def _dump(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _lines(path):
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if line.strip():
            yield number, json.loads(line)


def recording_seeds(path):
    lines = [line for _, line in _lines(path)]
    if not lines or "driver" not in lines[0]:
        sys.exit(f"{path}: a recording starts with a header holding the created state")
    header, records = lines[0], lines[1:]
    steps = [{"now": r["at"], "input": r["input"]} for r in records]
    yield f"rec-{path.stem}.json", {"pack": "starter", "state": header["driver"], "steps": steps}
    state = header["driver"]
    for i, record in enumerate(records):
        chunk = steps[i:i + _STEPS_PER_STATE]
        yield f"rec-{path.stem}-{i + 1}.json", {"pack": "starter", "state": state, "steps": chunk}
        state = record["driver"]


def session_seed(path):
    devices = path.parent.parent / "create" / "devices"
    steps = []
    for number, line in _lines(path):
        if "install" in line:
            steps.append({"pack": line["rules_id"]})
        elif "create" in line:
            create = line["create"]
            device = json.loads((devices / create["device"]).read_text(encoding="utf-8"))
            steps.append({"create": {"device": device, "options": create.get("options")}})
        elif "save" in line:
            steps.append({"save": line["save"]})
        elif "carry" in line:
            steps.append({"carry": line["carry"]})
        elif "settings" in line:
            steps.append({"settings": True})
        elif "input" in line:
            steps.append({k: line[k] for k in _STEP_MEMBERS if k in line})
        else:
            sys.exit(f"{path}:{number}: a line the session tables do not have")
    return f"session-{path.stem}.json", {"steps": steps}


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    recordings, sessions, out = (pathlib.Path(a) for a in argv[1:])
    out.mkdir(parents=True, exist_ok=True)
    seeds = []
    for path in sorted(recordings.glob("*.jsonl")):
        seeds.extend(recording_seeds(path))
    for path in sorted(sessions.glob("*.jsonl")):
        seeds.append(session_seed(path))
    for name, seed in seeds:
        (out / name).write_bytes(_dump(seed).encode("utf-8", "surrogatepass"))
    print(f"{len(seeds)} seeds from {recordings} and {sessions}")


if __name__ == "__main__":
    main(sys.argv)
