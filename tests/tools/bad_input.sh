#!/bin/sh
# Every tool command given input it cannot use answers with one line on
# standard error that names the file (and the line, for JSON Lines), exit
# status 2: never an abort, a stack trace or a silent success.
# Usage: bad_input.sh KOVI SOURCE_DIR SCRATCH_DIR
set -u
kovi=$1
src=$2
tmp=$3
mkdir -p "$tmp"
pack=$src/packs/starter/starter.json
device=$src/examples/devices/curtain.json
session=$src/examples/sessions/curtain.jsonl
recording=$src/examples/recordings/curtain.jsonl

printf '{"at": 0, "input"' > "$tmp/not_json.json"
printf '{"at":0,"input":{"type":"connected"}}\n{"at":1,"inp\000ut":{}}\n' > "$tmp/nul.jsonl"
printf '{"at":0,"input":{"type":"connected"}}\n{"at":1,"input":[]}\n' > "$tmp/not_input.jsonl"
printf '{"op":"merge","mappings":[]}\n{"op":"me\000rge"}\n' > "$tmp/nul_requests.jsonl"
printf '{"at":5,"input":{"type":"connected"}}\n{"at":1,"input":{"type":"connected"}}\n' > "$tmp/backwards.jsonl"
head -c 3000 "$recording" > "$tmp/truncated.jsonl"
# A recording whose header names another pack than its states were made with.
sed '1s/"fingerprint":"[0-9a-f]*"/"fingerprint":"0000"/' "$recording" > "$tmp/other_pack.jsonl"
# Recordings of two devices: the curtain's header on the bulb's steps, and
# the curtain's recording with the bulb's description in its header.
bulb_recording=$src/examples/recordings/colour_bulb.jsonl
{ head -n 1 "$recording"; tail -n +2 "$bulb_recording"; } > "$tmp/glued.jsonl"
python3 - "$recording" "$src/examples/devices/colour_bulb.json" "$tmp/swapped.jsonl" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
header = json.loads(lines[0])
header["device"] = json.load(open(sys.argv[2]))
open(sys.argv[3], "w").write("\n".join([json.dumps(header)] + lines[1:]) + "\n")
PY
# JSON mistakes, each told in words at a line and column counted from 1.
printf '{"rules": 1,\n "a" 1}' > "$tmp/colon.json"
printf '{"a": tru}' > "$tmp/literal.json"
printf '{"at":0,"input":{"type":"connected"}}\n{"at":1 "input":{}}\n' > "$tmp/session_comma.jsonl"
printf '{"a": "\377"}' > "$tmp/latin1.json"
printf '{"at":0,"input":{"type":"connected",}}\n' > "$tmp/trailing_comma.jsonl"

failures=0
# check NAME EXPECTED_IN_MESSAGE COMMAND...
check() {
  name=$1
  expected=$2
  shift 2
  "$@" > "$tmp/out" 2> "$tmp/err"
  status=$?
  lines=$(wc -l < "$tmp/err")
  if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -q -- "$expected" "$tmp/err"; then
    echo "FAIL $name: status $status, stderr:"
    cat "$tmp/err"
    failures=$((failures + 1))
  fi
}

check "missing pack" "nowhere.json: cannot read (No such file or directory)" \
  "$kovi" simulate --rules "$tmp/nowhere.json" --device "$device"
check "a directory" "$tmp: cannot read (Is a directory)" "$kovi" create --rules "$pack" --device "$tmp"
check "not JSON" "not_json.json:1:18: unexpected end of the file inside an object" \
  "$kovi" classify --rules "$pack" --device "$tmp/not_json.json"
check "a missing colon" "colon.json:2:6: expected \`:\` after the member name, found \`1\`" \
  "$kovi" describe --rules "$tmp/colon.json" --device "$device"
check "a misspelt literal" "literal.json:1:7: expected \`true\`, found \`tru\`" \
  "$kovi" create --rules "$pack" --device "$tmp/literal.json"
check "a session line that is not JSON" "session_comma.jsonl:2:9: expected \`,\` or \`}\` after a member's value, found \`\"input\"\`" \
  "$kovi" simulate --rules "$pack" --device "$device" --session "$tmp/session_comma.jsonl"
check "a trailing comma" "trailing_comma.jsonl:1:37: expected a member after the comma, found \`}\`" \
  "$kovi" simulate --rules "$pack" --device "$device" --session "$tmp/trailing_comma.jsonl"
check "not UTF-8" "latin1.json:1:8: invalid UTF-8 (the byte 0xFF)" "$kovi" create --rules "$pack" --device "$tmp/latin1.json"
check "a NUL byte" "nul.jsonl:2: holds a NUL byte" "$kovi" simulate --rules "$pack" --device "$device" --session "$tmp/nul.jsonl"
check "not an input" "not_input.jsonl:2: not a session input" \
  "$kovi" record --rules "$pack" --device "$device" --session "$tmp/not_input.jsonl" --out "$tmp/r.jsonl"
check "time going back" "backwards.jsonl:2: time goes back" \
  "$kovi" simulate --rules "$pack" --device "$device" --session "$tmp/backwards.jsonl"
check "a truncated recording" "truncated.jsonl:1:[0-9]*: unexpected end of the line" \
  "$kovi" replay --rules "$pack" "$tmp/truncated.jsonl"
check "another pack's recording" "other_pack.jsonl:1: the recorded driver was made with another pack" \
  "$kovi" replay --rules "$pack" "$tmp/other_pack.jsonl"
check "another device's steps" \
  "glued.jsonl:2: this step belongs to device f20b7e6a4c1d9385 (Lounge bulb), but the header names device 9d4b2f17e0a6c583 (Bedroom curtain)" \
  "$kovi" replay --rules "$pack" "$tmp/glued.jsonl"
check "another device in the header" \
  "swapped.jsonl:1: the header names device f20b7e6a4c1d9385 (Lounge bulb), but its recorded driver belongs to device 9d4b2f17e0a6c583" \
  "$kovi" replay --rules "$pack" "$tmp/swapped.jsonl"
check "a missing recording" "gone.jsonl: cannot read" "$kovi" replay --rules "$pack" "$tmp/gone.jsonl"
check "a missing driver state" "gone.json: cannot read" \
  "$kovi" step --rules "$pack" --driver "$tmp/gone.json" --now 1 --input '{"type":"connected"}'
check "a request line with a NUL byte" "nul_requests.jsonl:2: holds a NUL byte" "$kovi" run "$tmp/nul_requests.jsonl"
check "check-rules on a directory" "$tmp: cannot read (Is a directory)" "$kovi" check-rules "$tmp"
check "check-rules on a file that is not JSON" "not_json.json:1:18: unexpected end of the file" \
  "$kovi" check-rules "$tmp/not_json.json"
check "check-rules on a file that is not UTF-8" "latin1.json:1:8: invalid UTF-8" "$kovi" check-rules "$tmp/latin1.json"

# Output that cannot be written (a full disk) is a failure, never a success
# with the output lost.
full="kovi: standard output: cannot write (No space left on device)"
check "a state to a full disk" "$full" sh -c '"$@" > /dev/full' sh "$kovi" create --rules "$pack" --device "$device"
check "a timeline to a full disk" "$full" sh -c '"$@" > /dev/full' sh "$kovi" simulate --rules "$pack" --device "$device"
check "responses to a full disk" "$full" sh -c '"$@" > /dev/full' sh "$kovi" run "$src/examples/merge.jsonl"
"$kovi" create --rules "$pack" --device "$device" > "$tmp/state.json"
check "a next state to a full disk" "/dev/full: cannot write" \
  "$kovi" step --rules "$pack" --driver "$tmp/state.json" --now 1 --input '{"type":"connected"}' --out /dev/full

# Options: each wrong one named.
check "an unknown option" "kovi simulate: unknown option --bogus" "$kovi" simulate --bogus
check "a misspelt option" "kovi simulate: unknown option --sesion; did you mean \`--session\`?" \
  "$kovi" simulate --rules "$pack" --device "$device" --sesion "$session"
check "an option without its dashes" "kovi create: unexpected argument rules; did you mean \`--rules\`?" \
  "$kovi" create rules "$pack"
check "an option without its value" "kovi create: --device needs a value" "$kovi" create --rules "$pack" --device
check "a required option missing" "kovi record: --out is required" \
  "$kovi" record --rules "$pack" --device "$device" --session "$session"
check "an unexpected argument" "kovi classify: unexpected argument extra" \
  "$kovi" classify --rules "$pack" --device "$device" extra
check "an unknown top-level option" "kovi: unknown option --bogus" "$kovi" --bogus
# A word that is no command is a misspelt command, not a file to run; a
# name that looks like a file is one.
check "a misspelt command" "kovi: unknown command simlate; did you mean \`simulate\`?" \
  "$kovi" simlate --rules "$pack" --device "$device"
check "a word that is no command" "kovi: frobnicate: no such command or file" "$kovi" frobnicate
check "a file to run that is missing" "kovi: $tmp/requests.jsonl: cannot read" "$kovi" "$tmp/requests.jsonl"
check "replay without its file" "kovi replay: a file is required" "$kovi" replay --rules "$pack"

# Requests piped to kovi alone are read; kovi alone at a terminal prints its
# usage instead of waiting; a file named without "run" is run.
if ! echo '{"op":"merge","mappings":[{"a":1}]}' | "$kovi" | grep -q '^{"ok":true'; then
  echo "FAIL requests piped to kovi"; failures=$((failures + 1))
fi
python3 - "$kovi" <<'PY' || failures=$((failures + 1))
import pty, subprocess, sys
_, terminal = pty.openpty()
r = subprocess.run([sys.argv[1]], stdin=terminal, capture_output=True, timeout=20)
if r.returncode != 2 or not r.stderr.startswith(b"usage: kovi"):
    sys.exit("FAIL kovi at a terminal: status %d, stderr %r" % (r.returncode, r.stderr[:80]))
PY
echo '{"op":"merge","mappings":[{"a":1}]}' > "$tmp/requests"
if ! (cd "$tmp" && "$kovi" requests) | grep -q '^{"ok":true'; then
  echo "FAIL an existing file run without run"; failures=$((failures + 1))
fi

# Standard input as a file, help and the version.
if ! "$kovi" check-rules - < "$pack" | grep -q -- "-: ok, fingerprint"; then
  echo "FAIL - is standard input"; failures=$((failures + 1))
fi
for command in run check-rules read-state classify describe create step simulate record replay; do
  if ! "$kovi" $command --help | grep -q "$command"; then
    echo "FAIL $command --help"; failures=$((failures + 1))
  fi
done
if ! "$kovi" --version | grep -q "^kovi [0-9]*\.[0-9]*\.[0-9]*$"; then
  echo "FAIL --version"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all bad input answered"
exit "$failures"
