#!/bin/sh
# kovi replay after changes to a pack, as an author uses it: a session of
# the colour bulb recorded with the starter pack, then replayed with copies
# of the pack made here from it (so that they follow the pack as it
# changes): one with an unused template added (nothing differs), one with
# the brightness conversion changed (the steps it alters, each with its
# changes by path), the same with --first, and one that gives the curtain
# another set of properties (still replayed, every difference listed).
# Usage: replay.sh KOVI SOURCE_DIR SCRATCH_DIR
set -u
kovi=$1
src=$2
tmp=$3
here=$src/tests/tools
pack=$src/packs/starter/starter.json
mkdir -p "$tmp"
cd "$tmp" || exit 1
failures=0
fail() {
  echo "FAIL $1"
  cat out
  failures=$((failures + 1))
}

python3 - "$pack" <<'PY' || exit 1
import json, sys
pack = json.load(open(sys.argv[1]))

def save(name, p):
    json.dump(p, open(name, "w"), indent=1)

# A template no entity uses.
unused = json.loads(json.dumps(pack))
unused.setdefault("templates", {})["replay_unused"] = next(iter(pack["templates"].values()))
save("unused.json", unused)

# The light's brightness read on 1..50 instead of 1..100.
scaled = json.loads(json.dumps(pack))
rescale = scaled["entities"]["light"]["state"]["fields"]["brightness"]
assert rescale["fn"] == "rescale" and rescale["args"][4] == 100, "the starter light's brightness is no longer a rescale to 1..100"
rescale["args"][4] = 50
save("scaled.json", scaled)

# The curtain's properties all renamed, its motor direction gone.
other = json.loads(json.dumps(pack))
for row in other["entities"]["cover"]["layout"]:
    row["name"] = "Blind " + row["name"]
del other["platforms"]["select"]["categories"]["cl"]
save("other.json", other)
PY

"$kovi" record --rules "$pack" --device "$src/examples/devices/colour_bulb.json" --session "$here/replay_bulb.jsonl" \
  --out bulb.jsonl > out 2>&1 || fail "record the bulb"
grep -q "^bulb.jsonl: 6 steps recorded$" out || fail "record names the steps"

# An unused template changes the fingerprint and nothing else.
"$kovi" replay --rules unused.json bulb.jsonl > out 2>&1
status=$?
[ "$status" -eq 0 ] && grep -q "^bulb.jsonl: 6 steps replay identically$" out || fail "unused template: status $status"

# A changed conversion: the two steps that read the brightness, nothing else.
"$kovi" replay --rules scaled.json bulb.jsonl > out 2>&1
status=$?
[ "$status" -eq 1 ] && diff -u "$here/replay_scaled.expected" out || fail "changed conversion: status $status"

# --first: the first of them only.
"$kovi" replay --first --rules scaled.json bulb.jsonl > out 2>&1
status=$?
[ "$status" -eq 1 ] && [ "$(grep -c '^step ' out)" -eq 1 ] && grep -q "^step 2 at 0.5 " out &&
  grep -q "^bulb.jsonl: stopped at the first difference, step 2 of 6$" out || fail "--first: status $status"

# Another set of properties: the replay runs through, every difference named.
"$kovi" record --rules "$pack" --device "$src/examples/devices/curtain.json" \
  --session "$src/examples/sessions/curtain.jsonl" --out curtain.jsonl > /dev/null 2>&1
"$kovi" replay --rules other.json curtain.jsonl > out 2>&1
status=$?
[ "$status" -eq 1 ] && grep -q '^created driver: .*assembly\.descriptor\.props\.position {.* → absent' out &&
  grep -q '^step [0-9]* at [0-9.]* (command target = 80): outputs\[0\] {"type":"send_message".* → {"type":"reject"' out &&
  grep -q "^curtain.jsonl: the created driver differs; [0-9]* steps, [0-9]* differ$" out ||
  fail "another set of properties: status $status"

[ "$failures" -eq 0 ] && echo "replay names what a change of the pack did"
exit "$failures"
