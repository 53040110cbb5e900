#!/usr/bin/env bash
# The simulator as a Windows program, on COM ports, end to end under Wine:
#
#   sim_on_com_ports.sh SIM.exe BRIDGE.exe CLIENT
#
# Each device gets a null-modem pair made of two pseudo-terminals joined by
# socat. One end of each pair is a COM port of the Wine prefix for
# marlquin-sim.exe (--camera-port COMn --rover-port COMm), the other a COM
# port for the bridge (marlquin.exe under Wine), both by
# tests/windows/wine_program.sh. The native client then asks the camera
# for its version and the rover for its status and sends it a motion
# packet, through the bridge and both pairs. Also: a COM port that does
# not exist is named with the system's reason and exit code 1, and Ctrl+C
# ends the simulator with 0.
#
# WINEPREFIX names the prefix (made by the caller, its wineserver kept up).
# Every wait is for a condition, with a bound; MARLQUIN_TEST_TIME_SCALE
# stretches the bounds as for the end-to-end suite.
set -euo pipefail

: "${WINEPREFIX:?WINEPREFIX must name the prefix of the test run}"
[ $# -eq 3 ] || { echo "usage: $0 SIM.exe BRIDGE.exe CLIENT" >&2; exit 2; }
sim_exe=$1
bridge_exe=$2
client=$3
here=$(cd "$(dirname "$0")" && pwd)
scale=${MARLQUIN_TEST_TIME_SCALE:-3}

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "sim_on_com_ports: $*" >&2
  local log
  for log in "$work"/*.out "$work"/*.err; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
  done
  exit 1
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when the
# bound (times the scale) passes first.
wait_for() {
  local end=$((SECONDS + $1 * scale))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# A base of five free loopback ports for the bridge.
port_base=$(python3 - <<'EOF'
import socket
for _ in range(200):
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    base = probe.getsockname()[1]
    probe.close()
    if base > 65530:
        continue
    held = []
    try:
        for port in range(base, base + 5):
            s = socket.socket()
            s.bind(("127.0.0.1", port))
            held.append(s)
        print(base)
        break
    except OSError:
        pass
    finally:
        for s in held:
            s.close()
EOF
)
[ -n "$port_base" ] || fail "no five free ports in a row"

# --- the null-modem pairs --------------------------------------------------
for device in camera rover; do
  socat "pty,link=$work/$device-sim,raw,echo=0" "pty,link=$work/$device-bridge,raw,echo=0" \
    2>"$work/socat-$device.err" &
  pids+=($!)
done
all_links() {
  [ -e "$work/camera-sim" ] && [ -e "$work/camera-bridge" ] && [ -e "$work/rover-sim" ] &&
    [ -e "$work/rover-bridge" ]
}
wait_for 10 all_links || fail "socat made no pseudo-terminal pairs"

# --- a port that does not exist ----------------------------------------------
missing_port=COM250
[ -e "$WINEPREFIX/dosdevices/com250" ] && fail "COM250 of the prefix is taken"
code=0
wine "$sim_exe" --camera-only --camera-port "$missing_port" >"$work/missing.out" \
  2>"$work/missing.err" || code=$?
[ "$code" -eq 1 ] || fail "a missing port gave exit code $code, not 1"
grep -qF "marlquin-sim: Unable to open the camera's port COM250 (\\\\.\\COM250): " \
  "$work/missing.err" || fail "a missing port was not named with its reason"
[ ! -s "$work/missing.out" ] || fail "a missing port printed on standard output"

# --- the simulator and the bridge on the pairs ---------------------------------
MARLQUIN_WINE_COM_PORTS=1 "$here/wine_program.sh" "$sim_exe" \
  --camera-port "$work/camera-sim" --rover-port "$work/rover-sim" \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
pids+=("$sim_pid")
sim_ready() { grep -qx ready "$work/sim.out"; }
wait_for 60 sim_ready || fail "the simulator did not get ready"
grep -qE '^camera COM[0-9]+$' "$work/sim.out" || fail "no 'camera COMn' line"
grep -qE '^rover COM[0-9]+$' "$work/sim.out" || fail "no 'rover COMn' line"

MARLQUIN_WINE_COM_PORTS=1 "$here/wine_program.sh" "$bridge_exe" --headless \
  --port-base "$port_base" --device "COM4:=$work/camera-bridge" \
  --device "COM1:=$work/rover-bridge" >"$work/bridge.out" 2>"$work/bridge.err" &
pids+=($!)
rover_port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$((port_base + 2))") 2>/dev/null; }
wait_for 60 rover_port_open || fail "the bridge did not listen"

# --- a camera round trip, a rover status and a motion packet --------------------
timeout=$((10 * scale))
"$client" --port-base "$port_base" --timeout "$timeout" camera GV >"$work/camera.out" \
  2>"$work/camera.err" || fail "the camera did not answer GV"
grep -qF "SIMCAM v1.12" "$work/camera.out" || fail "the camera's answer is not its version"
camera_command() { grep -qx "camera command GV" "$work/sim.out"; }
wait_for 10 camera_command || fail "the simulator did not report the camera's GV"

"$client" --port-base "$port_base" --timeout "$timeout" rover --status >"$work/status.out" \
  2>"$work/status.err" || fail "the rover did not answer its status request"
grep -qE '^52 53( [0-9A-F]{2}){29}$' "$work/status.out" ||
  fail "the rover's answer is not a 31-byte status report"
"$client" --port-base "$port_base" --timeout "$timeout" rover --drive 100 --pan 150 --tilt 90 \
  >"$work/drive.out" 2>"$work/drive.err" || fail "the motion packet was not sent"
motion_reported() {
  grep -qx "rover packet FF 64 00 00 96 5A 19 6D FF" "$work/sim.out" &&
    grep -qx "rover state drive=100 steer=0 pan=150 tilt=90" "$work/sim.out"
}
wait_for 10 motion_reported || fail "the simulator did not report the motion packet"

# --- Ctrl+C ends the simulator with 0 --------------------------------------------
# SIGTERM to the wrapper, which hands it on as Ctrl+C (a program started in
# the background by a script ignores SIGINT itself).
kill -TERM "$sim_pid"
sim_ended() { ! kill -0 "$sim_pid" 2>/dev/null; }
wait_for 30 sim_ended || fail "the simulator did not end at Ctrl+C"
code=0
wait "$sim_pid" || code=$?
[ "$code" -eq 0 ] || fail "the simulator ended with $code at Ctrl+C, not 0"
echo "sim_on_com_ports: the simulator on COM ports under Wine passed" >&2
