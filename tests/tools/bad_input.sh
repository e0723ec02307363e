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
check "not JSON" "not_json.json: EOF while parsing" "$kovi" classify --rules "$pack" --device "$tmp/not_json.json"
check "a NUL byte" "nul.jsonl:2: holds a NUL byte" "$kovi" simulate --rules "$pack" --device "$device" --session "$tmp/nul.jsonl"
check "not an input" "not_input.jsonl:2: not a session input" \
  "$kovi" record --rules "$pack" --device "$device" --session "$tmp/not_input.jsonl" --out "$tmp/r.jsonl"
check "time going back" "backwards.jsonl:2: time goes back" \
  "$kovi" simulate --rules "$pack" --device "$device" --session "$tmp/backwards.jsonl"
check "a truncated recording" "truncated.jsonl:1: EOF while parsing" "$kovi" replay --rules "$pack" "$tmp/truncated.jsonl"
check "another pack's recording" "other_pack.jsonl:1: the recorded driver was made with another pack" \
  "$kovi" replay --rules "$pack" "$tmp/other_pack.jsonl"
check "a missing recording" "gone.jsonl: cannot read" "$kovi" replay --rules "$pack" "$tmp/gone.jsonl"
check "a missing driver state" "gone.json: cannot read" \
  "$kovi" step --rules "$pack" --driver "$tmp/gone.json" --now 1 --input '{"type":"connected"}'
check "a request line with a NUL byte" "nul_requests.jsonl:2: holds a NUL byte" "$kovi" run "$tmp/nul_requests.jsonl"
check "check-rules on a directory" "$tmp: cannot read (Is a directory)" "$kovi" check-rules "$tmp"

# Options: each wrong one named.
check "an unknown option" "kovi simulate: unknown option --bogus" "$kovi" simulate --bogus
check "an option without its value" "kovi create: --device needs a value" "$kovi" create --rules "$pack" --device
check "a required option missing" "kovi record: --out is required" \
  "$kovi" record --rules "$pack" --device "$device" --session "$session"
check "an unexpected argument" "kovi classify: unexpected argument extra" \
  "$kovi" classify --rules "$pack" --device "$device" extra
check "an unknown top-level option" "kovi: unknown option --bogus" "$kovi" --bogus
check "replay without its file" "kovi replay: a file is required" "$kovi" replay --rules "$pack"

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
