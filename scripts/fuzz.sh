#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time (seconds per
# target, default 60) from its seed corpus, in a scratch copy that is thrown
# away afterwards:
#   kovi_fuzz_eval  the host entry point (any bytes as a request). Its seeds
#                   are fuzz/corpus plus every request of the C ABI case
#                   tables (tests/cases/*.jsonl), extracted afresh by
#                   fuzz/case_seeds.py on each run; they carry valid rule
#                   packs, so the Ruled operations are reached. It mutates
#                   with the words of fuzz/eval.dict, and an "engine panic"
#                   answer counts as a crash.
#   kovi_fuzz_expr  the rule language (an expression with variables, or a
#                   machine program)
#   kovi_fuzz_converters  the value adapter's converters (any raw value and
#                   config through the readers, any host value through the
#                   encoders)
#   kovi_fuzz_driver  the records a host stores and sends back (any JSON as
#                   a driver state, a step input and creation options),
#                   driver creation and steps: what reads, is created or
#                   is stepped writes back and reads again the same
#   kovi_fuzz_steps  driver steps through the host entry point, from real
#                   driver states: its seeds are the example recordings
#                   (examples/recordings, a seed per recorded step with the
#                   state before it) and the session tables
#                   (tests/sessions), extracted afresh by fuzz/step_seeds.py
#                   on each run. It mutates states and the inputs that follow
#                   with the words of fuzz/steps.dict (64-bit edges, the state's
#                   members); each state answered is the next step's state,
#                   and an "engine panic" answer counts as a crash.
#   kovi_fuzz_cache  the same steps from the same seeds, each answered
#                   without the configuration cache and with it: an answer
#                   the cache changes counts as a crash.
#   kovi_fuzz_bridge  what kovi-bridge takes from outside, by the input's
#                   first byte: broker topics (the checks on names, topics
#                   built and parsed back, none the bridge publishes taken
#                   as a message for it), the configuration file (any text;
#                   the files it names are looked up in a scratch folder),
#                   imported device rows (any JSON; a row that imports
#                   exports and imports again the same), the router (broker
#                   messages, a line each, against devices that never step:
#                   each message refused, queued for its device or answered
#                   as its topic and payload call for) and a device as the
#                   hub sees it (a step's outputs, then the hub's commands).
#                   Its seeds are fuzz/corpus_bridge, its words
#                   fuzz/bridge.dict. The bridge logs every refusal on
#                   standard error, which the run closes (-close_fd_mask=2;
#                   libFuzzer's report still comes through): replay a finding
#                   to see the reason the target gives.
set -euo pipefail
cd "$(dirname "$0")/.."
# libFuzzer comes with clang; the bridge needs libmosquitto (found with
# pkg-config) and SQLite 3.
source scripts/packages.sh
install_packages clang-14 lld-14 libclang-rt-14-dev python3 pkg-config libmosquitto-dev libsqlite3-dev
seconds=${1:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKOVI_BUILD_FUZZ=ON -DKOVI_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target kovi_fuzz_eval kovi_fuzz_expr kovi_fuzz_converters kovi_fuzz_driver \
  kovi_fuzz_steps kovi_fuzz_cache kovi_fuzz_bridge
# Findings (crash-*, leak-*, timeout-*) are kept in fuzz-findings/; replay
# one with build-fuzz/fuzz/TARGET FILE. Every target runs even after an
# earlier one found something; the script then fails.
findings=fuzz-findings
mkdir -p "$findings"
# run TARGET CORPUS SEEDER [FLAGS...]: CORPUS, when not empty, is copied
# into the scratch corpus; SEEDER, when not empty, is called with the
# scratch corpus to add seeds there.
run() {
  local target=$1 corpus=$2 seeder=$3
  shift 3
  local work log rc=0
  work=$(mktemp -d)
  log=$(mktemp)
  if [[ -n $corpus ]]; then cp "$corpus"/* "$work/"; fi
  if [[ -n $seeder ]]; then "$seeder" "$work"; fi
  echo "== $target for ${seconds}s"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$work" >"$log" 2>&1 || rc=$?
  # The final statistics, or the report of a finding; not the dictionary
  # libFuzzer recommends.
  sed '/Recommended dictionary/,/End of recommended dictionary/d' "$log" | tail -n 25
  rm -rf "$work" "$log"
  return "$rc"
}
case_seeds() { python3 fuzz/case_seeds.py tests/cases "$1"; }
status=0
# The largest case requests, those with a rule pack, are about 2.7 KB; the
# limit leaves room for mutations that join two of them.
run kovi_fuzz_eval fuzz/corpus case_seeds -max_len=8192 -dict=fuzz/eval.dict || status=1
run kovi_fuzz_expr fuzz/corpus_expr "" -max_len=4096 || status=1
run kovi_fuzz_converters fuzz/corpus_converters "" -max_len=4096 || status=1
# The seeds are at most about 3 KB.
run kovi_fuzz_driver fuzz/corpus_driver "" -max_len=8192 || status=1
step_seeds() { python3 fuzz/step_seeds.py examples/recordings tests/sessions "$1"; }
# The seeds are at most about 8 KB (a recorded state and its inputs).
run kovi_fuzz_steps "" step_seeds -max_len=16384 -dict=fuzz/steps.dict || status=1
run kovi_fuzz_cache "" step_seeds -max_len=16384 -dict=fuzz/steps.dict || status=1
# The seeds are at most about 1.6 KB (a descriptor and the hub's commands).
run kovi_fuzz_bridge fuzz/corpus_bridge "" -max_len=4096 -dict=fuzz/bridge.dict -close_fd_mask=2 || status=1
exit "$status"
