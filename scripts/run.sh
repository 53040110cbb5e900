#!/usr/bin/env bash
# The demo: builds the bridge and the simulated devices, starts marlquin-sim
# (a camera and a rover controller on pseudo-terminals) and marlquin-web
# (the browser view, which connects once the bridge is started), and opens
# the bridge's window wired to them. Ending the window ends the others too.
#
#   scripts/run.sh [--web-listen ADDRESS:PORT] [BRIDGE OPTION]...
#
# --web-listen is where the browser view listens (default 127.0.0.1:8080,
# or a free port when that one is taken); every other argument goes to the
# bridge, e.g. scripts/run.sh --port-base 6000. MARLQUIN_BUILD_DIR names the
# build folder (default build).
#
# Every step that can fail says what failed and ends the demo, with the
# simulator and the browser view: nothing is left waiting.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

build_dir=${MARLQUIN_BUILD_DIR:-build}
port_base=4999
web_listen=""
bridge_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --web-listen)
      if [ $# -lt 2 ]; then
        echo "scripts/run.sh: --web-listen needs ADDRESS:PORT, e.g. 127.0.0.1:8081" >&2
        exit 2
      fi
      web_listen=$2
      shift 2
      continue
      ;;
    --web-listen=*) web_listen=${1#--web-listen=}; shift; continue ;;
    --port-base) port_base=${2:-$port_base} ;;
    --port-base=*) port_base=${1#--port-base=} ;;
  esac
  bridge_args+=("$1")
  shift
done

if ! [[ "$port_base" =~ ^[0-9]+$ ]]; then
  echo "scripts/run.sh: --port-base needs a number from 1 to 65531, got '$port_base'" >&2
  exit 2
fi
if [ -n "$web_listen" ] && ! [[ "$web_listen" =~ :[0-9]+$ ]]; then
  echo "scripts/run.sh: --web-listen needs ADDRESS:PORT, e.g. 127.0.0.1:8081, got '$web_listen'" >&2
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
  echo "Without one, run the bridge headless: $build_dir/bin/marlquin --headless --help" >&2
  exit 2
fi

# --- ending the demo ------------------------------------------------------------

sim_pid=""
web_pid=""

# True while the process has not ended (a child that ended and has not been
# waited for yet is a zombie, which signals still reach).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# Ends one process of the demo by its pid: SIGTERM, and SIGKILL when it is
# still there 5 s later (a SIGTERM that came while it was being started,
# before it ran the program, is lost).
end_process() {
  local pid=$1 tries
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((tries = 0; tries < 50; tries++)); do
    running "$pid" || break
    sleep 0.1
  done
  running "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

end_demo() {
  end_process "$web_pid"
  web_pid=""
  end_process "$sim_pid"
  sim_pid=""
}
trap end_demo EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Says what failed and ends the demo (the EXIT trap ends what was started).
fail() {
  echo "$*" >&2
  echo "The demo ends." >&2
  exit 1
}

# --- building --------------------------------------------------------------------

scripts/setup-packages.sh || fail "scripts/setup-packages.sh could not install what the demo needs (see above)."

mkdir -p "$build_dir" || fail "Cannot make the build folder $build_dir."
build_log="$build_dir/run-build.log"
echo "Building marlquin, its earlier builds, marlquin-sim, marlquin-client and marlquin-web (log: $build_log) ..."
# A build folder that is set up already keeps its own settings.
configure() {
  [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}
if ! { configure && cmake --build "$build_dir" -j "$(nproc)" --target marlquin-programs; } >"$build_log" 2>&1; then
  tail -n 30 "$build_log" >&2
  fail "The build failed; the whole log is in $build_log."
fi
for program in marlquin marlquin-sim marlquin-client marlquin-web; do
  [ -x "$build_dir/bin/$program" ] ||
    fail "The build made no $build_dir/bin/$program (marlquin-web needs libcpp-httplib-dev, nlohmann-json3-dev and libpng-dev)."
done

# --- the simulated devices ----------------------------------------------------

# The default demo's logs are build/sim.log and build/web.log; one on another
# port base has its own.
sim_log="$build_dir/sim.log"
web_log="$build_dir/web.log"
if [ "$port_base" != 4999 ]; then
  sim_log="$build_dir/sim-$port_base.log"
  web_log="$build_dir/web-$port_base.log"
fi
# Made here, so that the log can be read before the program has opened it.
: >"$sim_log" || fail "Cannot write $sim_log."
"$build_dir/bin/marlquin-sim" >"$sim_log" 2>&1 &
sim_pid=$!

# The simulator names its two devices, then says "ready".
for ((tries = 0; tries < 100; tries++)); do
  grep -qx ready "$sim_log" && break
  if ! running "$sim_pid"; then
    cat "$sim_log" >&2
    fail "marlquin-sim ended before it was ready."
  fi
  sleep 0.1
done
grep -qx ready "$sim_log" || fail "marlquin-sim did not get ready within 10 s; its output is in $sim_log."
camera=$(sed -n 's/^camera \(\/.*\)$/\1/p' "$sim_log" | head -n 1)
rover=$(sed -n 's/^rover \(\/.*\)$/\1/p' "$sim_log" | head -n 1)
if [ -z "$camera" ] || [ -z "$rover" ]; then
  fail "marlquin-sim did not name its two devices; its output is in $sim_log."
fi

# --- the browser view -------------------------------------------------------------

# Starts marlquin-web on ADDRESS:PORT and waits for the address it prints:
# 0 when it printed it (web_url), 1 when it ended first (its log says why),
# 2 when it printed nothing within 10 s.
web_url=""
start_web() {
  : >"$web_log" || fail "Cannot write $web_log."
  "$build_dir/bin/marlquin-web" --port-base "$port_base" --listen "$1" >"$web_log" 2>&1 &
  web_pid=$!
  for ((tries = 0; tries < 100; tries++)); do
    web_url=$(sed -n 's/^marlquin-web: open \(http.*\)$/\1/p' "$web_log")
    [ -n "$web_url" ] && return 0
    if ! running "$web_pid"; then
      wait "$web_pid" 2>/dev/null
      web_pid=""
      return 1
    fi
    sleep 0.1
  done
  return 2
}

# 127.0.0.1:8080 or, when another program listens there, a free port; an
# address given with --web-listen, or nothing.
listens=(127.0.0.1:8080 127.0.0.1:0)
[ -z "$web_listen" ] || listens=("$web_listen")
for listen in "${listens[@]}"; do
  start_web "$listen"
  case $? in
    0) break ;;
    2) fail "marlquin-web did not print its address within 10 s; its output is in $web_log." ;;
  esac
  if [ "$listen" = 127.0.0.1:8080 ] && [ -z "$web_listen" ] && grep -q "address in use" "$web_log"; then
    continue
  fi
  cat "$web_log" >&2
  fail "marlquin-web could not start on $listen; its output is in $web_log."
done

# --- what to try ---------------------------------------------------------------------

bin="$PWD/$build_dir/bin"
[[ "$build_dir" = /* ]] && bin="$build_dir/bin"
logs="$PWD/$sim_log"
[[ "$sim_log" = /* ]] && logs="$sim_log"
cat <<EOF

The simulated camera is on $camera and the rover controller on $rover.
What they receive:
    tail -f $logs

In the window, press Ctrl+S (or F10, File, Start) to start the bridge.

The robot in a browser, once the bridge is started: open
    $web_url
Take a frame, click the red target, "Track this colour" and watch the box
follow it; hold an arrow key (or W A S D) to drive the rover; STOP (or
Space) stops it and holds it until Release. The page's console takes the
debug console's lines: Follow sets the camera up and steers the rover along
the simulated line, Stop stops it.

The bridge serves one client per port and marlquin-web holds all five. To
use the command-line client instead, end marlquin-web first, then, in
another terminal:
    kill $web_pid
    $bin/marlquin-client console --port-base $port_base
    $bin/marlquin-client dump -o frame.png --port-base $port_base
(the debug console, and a picture from the camera saved as frame.png).

Ctrl+X (File, Exit) ends the bridge, the simulator and marlquin-web.

EOF
if ! read -r -p "Press Enter to open the window. " _; then
  echo
  fail "Standard input ended before Enter was pressed."
fi

status=0
"$build_dir/bin/marlquin" --device "COM4:=$camera" --device "COM1:=$rover" "${bridge_args[@]}" || status=$?
end_demo
echo "The bridge, the simulator and marlquin-web have ended."
exit "$status"
