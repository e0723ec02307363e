#!/usr/bin/env bash
# The bridge at work on this machine, after scripts/setup.sh and
# scripts/build.sh: a local broker on a free port, kovi-bridge serving the
# starter pack's curtain and plug (its database in ./state), and the two
# devices simulated (kovi-device) through their recorded sessions. Prints
# what a hub subscribed to kovi/# sees as it arrives (topic, then payload;
# the devices' own traffic under kovi/device/ and the hub states under
# kovi/<id>/hub/ are left out), with one line per discovery config the
# bridge announces under discovery/, then stops everything cleanly. Ctrl-C stops it early, just as cleanly.
#
# The clocks run TIME_SCALE (default 10) times faster than real time, so
# the sessions (three minutes for the plug) take seconds and the curtain's
# settle timer fires after 0.4 s. Environment: KOVI_BUILD (default build),
# KOVI_STATE (default state), TIME_SCALE.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KOVI_BUILD:-build}
state=${KOVI_STATE:-state}
scale=${TIME_SCALE:-10}
bridge=$build/bridge/kovi-bridge
device=$build/bridge/device_sim/kovi-device

for exe in "$bridge" "$device"; do
  [[ -x $exe ]] || { echo "quickstart: $exe is missing: run scripts/build.sh first" >&2; exit 2; }
done
for tool in mosquitto mosquitto_sub; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] ||
    { echo "quickstart: $tool is missing: run scripts/setup.sh first" >&2; exit 2; }
done
PATH=$PATH:/usr/sbin

mkdir -p "$state"
state=$(cd "$state" && pwd)
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat > "$state/mosquitto.conf" <<EOF
listener $port 127.0.0.1
allow_anonymous true
persistence false
set_tcp_nodelay true
EOF
cat > "$state/bridge.json" <<EOF
{
  "broker": {"host": "127.0.0.1", "port": $port, "client_id": "kovi-bridge-quickstart"},
  "base_topic": "kovi",
  "packs": ["$root/packs/starter/starter.json"],
  "database": "bridge.db",
  "devices": [
    {"id": "curtain", "description": "$root/examples/devices/curtain.json"},
    {"id": "plug", "description": "$root/examples/devices/smart_plug.json"}
  ],
  "time_scale": $scale
}
EOF

pids=()       # started here, stopped in reverse order
broker_pid="" watcher_pid="" bridge_pid=""
stop() {
  trap - INT TERM EXIT
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  if [[ -n $bridge_pid ]] && kill -0 "$bridge_pid" 2>/dev/null; then
    kill -TERM "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
    sleep 0.3  # the hub sees the bridge go offline
  fi
  [[ -n $watcher_pid ]] && { kill -TERM -- "-$watcher_pid" 2>/dev/null || true; wait "$watcher_pid" 2>/dev/null || true; }
  [[ -n $broker_pid ]] && { kill -TERM "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; }
}
trap 'echo; echo "stopping"; stop; exit 130' INT TERM
trap stop EXIT

# Each in a session of its own, so that Ctrl-C reaches only this script,
# which stops them in order (the devices, the bridge, then the hub's view).
setsid mosquitto -c "$state/mosquitto.conf" >"$state/mosquitto.log" 2>&1 &
broker_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

echo "broker on 127.0.0.1:$port; the bridge's database and log in $state"
echo "what a hub sees (topic payload):"
# (Line by line in bash: a pipe would hold lines back in awk's or cut's
# buffers.)
setsid bash -c 'stdbuf -oL mosquitto_sub -p "$1" -v -t "kovi/#" -T "kovi/device/#" -T "kovi/+/hub/#" \
    -t "discovery/+/+/+/config" |
  while IFS= read -r line; do
    # A config: its topic says the component, the device and the entity.
    [[ $line == discovery/* ]] && line="${line%% *} (a hub entity)"
    ((${#line} > 150)) && line="${line:0:147}..."
    printf "  %s\n" "$line"
  done' _ "$port" &
watcher_pid=$!
sleep 0.2

setsid "$bridge" --config "$state/bridge.json" >>"$state/bridge.log" 2>&1 &
bridge_pid=$!
for _ in $(seq 200); do
  [[ $(mosquitto_sub -p "$port" -t kovi/bridge/state -C 1 -W 1 2>/dev/null || true) == online ]] && break
  kill -0 "$bridge_pid" 2>/dev/null || { echo "quickstart: kovi-bridge ended; see $state/bridge.log" >&2; exit 1; }
done

for id in curtain plug; do
  session=examples/sessions/$([[ $id == plug ]] && echo smart_plug || echo curtain).jsonl
  setsid "$device" --broker "127.0.0.1:$port" --id "$id" --session "$session" --time-scale "$scale" \
    2>>"$state/devices.log" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
pids=()
sleep 1  # the last steps' outputs and the curtain's last timer
stop

echo
echo "done: the sessions ran through the bridge. A device's stored row:"
echo "  $bridge export --config $state/bridge.json --device plug"
