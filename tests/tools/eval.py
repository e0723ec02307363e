"""kovi eval on real files, as a pack author uses it: the starter pack and
the example devices.

For every example device and every plan its driver has, what an expression
sees is that plan's: its key, its roles' DP codes, and as "status" the
decoded values a driver holds once the host has reported the device's own
status (the driver taken there with kovi step); then a table of single
runs, each with the exit status and what standard output and standard
error must hold.

Usage: eval.py KOVI SOURCE_DIR SCRATCH_DIR
"""

import glob
import json
import os
import shutil
import subprocess
import sys

KOVI, SRC, SCRATCH = sys.argv[1:4]
PACK = os.path.join(SRC, "packs/starter/starter.json")
DEVICES = os.path.join(SRC, "examples/devices")
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what)
        print(f"FAIL {what}\n{detail}")


def kovi(*args, stdin=None):
    done = subprocess.run([KOVI, *args], input=stdin, capture_output=True, timeout=30, cwd=SCRATCH, text=True)
    return done.returncode, done.stdout, done.stderr


shutil.rmtree(SCRATCH, ignore_errors=True)
os.makedirs(SCRATCH)

# ---- every plan of every example device ----------------------------------------
for device in sorted(glob.glob(os.path.join(DEVICES, "*.json"))):
    name = os.path.basename(device)
    status, out, err = kovi("create", "--rules", PACK, "--device", device)
    if status != 0:
        check(f"{name}: created", False, out + err)
        continue
    driver = json.loads(out)
    described = json.load(open(device)).get("status", {})
    # The driver after the host connects and reports the device's status.
    report = {dp: described[entry[0]] for dp, entry in driver["adapter"]["entries"].items() if entry[0] in described}
    state = os.path.join(SCRATCH, "driver.json")
    with open(state, "w") as f:
        f.write(out)
    for now, step in ((0, {"type": "connected"}), (0, {"type": "message", "channel": "state", "json": report})):
        status, out, err = kovi("step", "--rules", PACK, "--driver", state, "--now", str(now), "--input",
                                json.dumps(step), "--out", state)
        check(f"{name}: step {step['type']}", status == 0, out + err)
    codes = json.load(open(state))["codes"]
    for i, plan in enumerate(driver["plans"]):
        where = f"{name} plan {i} ({plan['platform']}:{plan['key']})"
        expr = '{"op": "list", "args": [{"op": "get", "path": "key"}, {"op": "get", "path": "roles"}, ' \
               '{"op": "get", "path": "status"}, {"op": "get", "path": "values"}]}'
        status, out, err = kovi("eval", "--rules", PACK, "--device", device, "--plan", str(i), expr)
        if status != 0:
            check(f"{where}: evaluates", False, out + err)
            continue
        key, roles, decoded, values = json.loads(out)
        check(f"{where}: key", key == plan["key"], out)
        check(f"{where}: roles", {r: v["code"] for r, v in roles.items()} ==
              {r: v["code"] for r, v in plan["roles"].items()}, out)
        check(f"{where}: the status is the driver's after the status report", decoded == codes,
              f"{decoded}\n{codes}")
        check(f"{where}: a value for every role", set(values) == set(plan["roles"]), out)
        # The same plan chosen by its platform and key.
        status, by_name, _ = kovi("eval", "--rules", PACK, "--device", device, "--entity",
                                  f"{plan['platform']}:{plan['key']}", expr)
        check(f"{where}: --entity PLATFORM:KEY chooses it", status == 0 and by_name == out, by_name)

# ---- single runs -------------------------------------------------------------------
dim = json.dumps(json.load(open(PACK))["entities"]["light"]["actions"]["dim"])
with open(os.path.join(SCRATCH, "expr.json"), "w") as f:
    f.write('{"op": "get", "path": "values.level"}')
bulb = os.path.join(DEVICES, "colour_bulb.json")
curtain = os.path.join(DEVICES, "curtain.json")
on_bulb = ["--rules", PACK, "--device", bulb]

# name, arguments, standard input, exit status, [texts in stdout], [texts in stderr]
cases = [
    ("the pack's own bindings", ["--rules", PACK, '{"op": "get", "path": "rules.version"}'], None, 0, ["1\n"], []),
    ("an entity's definition", ["--rules", PACK, "--entity", "light", '{"op": "type_of", "args": [{"op": "get", "path": "entity.actions"}]}'],
     None, 0, ['"object"'], []),
    ("the entity's state", [*on_bulb, '{"op": "get", "path": "state.brightness"}'], None, 0, ["50\n"], []),
    ("a decoded value", [*on_bulb, "expr.json"], None, 0, ["50"], []),
    ("EXPR from standard input", [*on_bulb, "-"], '{"op": "get", "path": "key"}', 0, ['"light"'], []),
    ("a property's definition", [*on_bulb, "--prop", "brightness", '{"op": "get", "path": "definition.type"}'],
     None, 0, ['"number"'], []),
    ("the first plan by default", ["--rules", PACK, "--device", curtain, '{"op": "get", "path": "key"}'],
     None, 0, ['"curtain"\n'], []),
    ("an unknown operation, with its place and the name meant",
     [*on_bulb, '{"op": "add", "args": [1, {"op": "gett", "path": "values.level"}]}'], None, 1,
     ["error: unknown expression op gett\n", "  at EXPR.args[1]: {\"op\":\"gett\"",
      "EXPR.args[1]: unknown operation `gett`; did you mean `get`?"], []),
    ("a failure deep inside",
     [*on_bulb, '{"op": "list", "args": [1, {"op": "list", "args": [2, {"op": "call", "fn": "nothing_here"}]}]}'],
     None, 1, ["error: unknown function nothing_here", "at EXPR.args[1].args[1]:"], []),
    ("a misspelt role: the value, and the role meant",
     [*on_bulb, '{"op": "get", "path": "values.levle"}'], None, 0, ["null\n"],
     ["kovi eval: EXPR.path: role `levle` is not defined by any variant of this entity; did you mean `level`?"]),
    ("an action program: the DP writes", [*on_bulb, "--args", "40", dim], None, 0,
     ['"code": "bright_value_v2"', '"value": 400'], []),
    ("a program that fails: the statement",
     [*on_bulb, '[{"let": "x", "value": 3}, {"command": {"role": "nope", "value": {"op": "get", "path": "x"}}}]'],
     None, 1, ["error: nope not available", "  at EXPR[1]: ", "EXPR[1].command.role: role `nope` is not defined"], []),
    ("a program's fail statement", [*on_bulb, '[{"fail": "not today"}]'], None, 1, ["error: not today"], []),
    ("EXPR that is not JSON", [*on_bulb, '{"op": "get",}'], None, 2, [], ["kovi eval: EXPR: column "]),
    ("--args that is not JSON", [*on_bulb, "--args", "{", "1"], None, 2, [], ["kovi eval: --args: column "]),
    ("a plan that is not there", [*on_bulb, "--plan", "3", "1"], None, 2, [], ["the plans are 0 light:light"]),
    ("an entity that is not planned", [*on_bulb, "--entity", "cover", "1"], None, 2, [], ["no such plan"]),
    ("a property not from a layout", ["--rules", PACK, "--device", curtain, "--prop", "cover_state", "1"], None, 2,
     [], ["its value does not come from an entity's layout"]),
    ("the link's property", ["--rules", PACK, "--device", curtain, "--prop", "available", "1"], None, 2,
     [], ["its value does not come from an entity's layout"]),
    ("a property that is not there", [*on_bulb, "--prop", "brightnes", "1"], None, 2, [],
     ["did you mean `brightness`?"]),
    ("--plan without a device", ["--rules", PACK, "--plan", "0", "1"], None, 2, [], ["--device is required"]),
    ("an entity the pack lacks", ["--rules", PACK, "--entity", "lihgt", "1"], None, 2, [], ["did you mean `light`?"]),
    ("a pack that cannot be read", ["--rules", "missing.json", "1"], None, 2, [], ["kovi: missing.json: cannot read"]),
    ("no EXPR", ["--rules", PACK], None, 2, [], ["a file is required"]),
]
for name, args, stdin, want_status, outs, errs in cases:
    status, out, err = kovi("eval", *args, stdin=stdin)
    ok = status == want_status and all(t in out for t in outs) and all(t in err for t in errs)
    check(name, ok, f"status {status}\nstdout:\n{out}\nstderr:\n{err}")

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("eval checks passed")
