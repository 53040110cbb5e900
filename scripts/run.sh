#!/usr/bin/env bash
# The demo: builds the bridge and the simulated devices, starts marlquin-sim
# (a camera and a rover controller on pseudo-terminals) and marlquin-web
# (the browser view, which connects once the bridge is started), and opens
# the bridge's window wired to them. Ending the window ends the others too.
# Extra arguments go to the bridge, e.g. scripts/run.sh --port-base 6000.
set -euo pipefail
cd "$(dirname "$0")/.."

port_base=4999
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --port-base) port_base="${args[i + 1]:-$port_base}" ;;
    --port-base=*) port_base="${args[i]#--port-base=}" ;;
  esac
done

if ! [[ "$port_base" =~ ^[0-9]+$ ]]; then
  echo "scripts/run.sh: --port-base needs a number from 1 to 65531, got '$port_base'" >&2
  exit 2
fi

# One demo per port base on this machine (the ports are the machine's): a
# second one says so and leaves the first alone, its simulator and its log
# included. The lock is held until this script ends.
demo_lock="${TMPDIR:-/tmp}/marlquin-demo-${port_base}.lock"
[ -e "$demo_lock" ] || : >"$demo_lock"
exec 9<"$demo_lock"
# The simulator and the bridge inherit it: while any part of the demo lives,
# the lock is held.
if ! flock -n 9; then
  echo "The Marlquin demo is already running on port base $port_base; this one leaves it alone." >&2
  echo "End it with Ctrl+X in its window, or start another with scripts/run.sh --port-base N." >&2
  exit 0
fi

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "scripts/run.sh opens the bridge's window and needs a terminal." >&2
  echo "Without one, run the bridge headless: build/bin/marlquin --headless --help" >&2
  exit 2
fi

scripts/setup-packages.sh

mkdir -p build
build_log=build/run-build.log
echo "Building marlquin, marlquin-sim, marlquin-client and marlquin-web (log: $build_log) ..."
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build -j "$(nproc)" --target marlquin marlquin-sim marlquin-client marlquin-web; } >"$build_log" 2>&1; then
  tail -n 30 "$build_log" >&2
  echo "The build failed; the whole log is in $build_log." >&2
  exit 1
fi

# The default demo's log is build/sim.log; one on another port base has its own.
sim_log=build/sim.log
[ "$port_base" = 4999 ] || sim_log="build/sim-$port_base.log"
build/bin/marlquin-sim >"$sim_log" 2>&1 &
sim_pid=$!
web_pid=""
stop_sim() {
  if [ -n "$web_pid" ] && kill -0 "$web_pid" 2>/dev/null; then
    kill -TERM "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
  fi
  if kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator names its two devices, then says "ready".
for ((tries = 0; tries < 100; tries++)); do
  grep -qx ready "$sim_log" && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    cat "$sim_log" >&2
    echo "marlquin-sim ended before it was ready." >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -qx ready "$sim_log"; then
  echo "marlquin-sim did not get ready within 10 s; its output is in $sim_log." >&2
  exit 1
fi
camera=$(sed -n 's/^camera \(\/.*\)$/\1/p' "$sim_log" | head -n 1)
rover=$(sed -n 's/^rover \(\/.*\)$/\1/p' "$sim_log" | head -n 1)

# The browser view, on 127.0.0.1:8080 or, when that is taken, a free port.
# It prints its address (with the access token) and waits for the bridge.
web_log=build/web.log
[ "$port_base" = 4999 ] || web_log="build/web-$port_base.log"
web_url=""
for listen in 127.0.0.1:8080 127.0.0.1:0; do
  build/bin/marlquin-web --port-base "$port_base" --listen "$listen" >"$web_log" 2>&1 &
  web_pid=$!
  for ((tries = 0; tries < 50; tries++)); do
    web_url=$(sed -n 's/^marlquin-web: open \(http.*\)$/\1/p' "$web_log")
    [ -n "$web_url" ] && break
    kill -0 "$web_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$web_url" ] && break
  kill -TERM "$web_pid" 2>/dev/null || true
  wait "$web_pid" 2>/dev/null || true
  web_pid=""
done
if [ -n "$web_url" ]; then
  web_text="The robot in a browser (once the bridge is started): open
    $web_url
Take a frame, click the red target, \"Track this colour\" and watch the box
follow it; drive the rover with the sliders; STOP (or Space) stops it.
The bridge serves one client per port and marlquin-web holds all five, so
marlquin-client waits while it runs: use the page's console instead, or end
marlquin-web first (kill $web_pid)."
else
  web_text="marlquin-web did not start (see $PWD/$web_log)."
fi

cat <<EOF

The simulated camera is on $camera and the rover controller on $rover.
In the window, press Ctrl+S (or F10, File, Start) to start the bridge. Then,
in another terminal, open the debug console:
    $PWD/build/bin/marlquin-client console --port-base $port_base
(or "telnet localhost $port_base": lines end in CR LF). The bridge's trace
scrolls by; the line Follow sets the camera up and steers the rover along
the simulated line, Stop stops it. "marlquin-client dump -o frame.png" saves
a picture from the camera. What the camera and the rover receive:
    tail -f $PWD/$sim_log
$web_text
Ctrl+X (File, Exit) ends the bridge, the simulator and marlquin-web.

EOF
read -r -p "Press Enter to open the window. " _

status=0
build/bin/marlquin --device "COM4:=$camera" --device "COM1:=$rover" "$@" || status=$?
stop_sim
echo "The bridge, the simulator and marlquin-web have ended."
exit "$status"
