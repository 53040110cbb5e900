#!/usr/bin/env bash
# Runs a program of the Windows build under Wine for the end-to-end tests,
# standing in for the native program of the same name:
#
#   wine_program.sh PROGRAM.exe [ARGUMENTS...]
#
# - a device given as --device NAME=/PATH (a pseudo-terminal of the
#   simulator, or a link to one) is opened by that path: Wine opens a
#   terminal of this machine by its path as a serial port, with the whole
#   serial API, so the bridge names the device as the test does. With
#   MARLQUIN_WINE_COM_PORTS=1 each becomes a COM port of the Wine prefix
#   instead (dosdevices/comN, N from 10 up, the first free one) and the
#   program is given --device NAME=COMN, as on Windows; the link names the
#   path itself, so a link the test swaps is followed;
# - so is a port given to the simulator as --camera-port /PATH or
#   --rover-port /PATH (one end of a null-modem pair made of two
#   pseudo-terminals): with MARLQUIN_WINE_COM_PORTS=1 it becomes COMN;
# - SIGTERM, SIGINT and SIGHUP reach the program as Ctrl+C (Wine ends a program on
#   SIGTERM without running a handler); with MARLQUIN_WINE_CONSOLE_EVENT=EVENT
#   (break, close, logoff, shutdown or c) as that console event instead,
#   which marlquin-test-console-event.exe, beside the program, starts it
#   for and hands over;
# - the program ends with this script, also when the script is killed.
#
# WINEPREFIX names the prefix (made once per test run by the caller, with
# its wineserver kept running).
set -uo pipefail

: "${WINEPREFIX:?WINEPREFIX must name the prefix of the test run}"
program=$1
shift
dosdevices="$WINEPREFIX/dosdevices"

links=()
remove_links() {
  local link
  for link in "${links[@]}"; do rm -f "$link"; done
}

# Links path as the first free COM port; prints its number.
link_port() {
  local path=$1 number
  for number in $(seq 10 250); do
    # ln without -f fails when the name is taken: two wrappers that run at
    # once never share a port.
    if ln -s "$path" "$dosdevices/com$number" 2>/dev/null; then
      echo "$number"
      return 0
    fi
  done
  return 1
}

args=()
previous=""
for arg in "$@"; do
  value=""
  if [[ $previous == --device && $arg == *=/* ]]; then
    value=$arg
  elif [[ $arg == --device=*=/* ]]; then
    value=${arg#--device=}
  fi
  if [[ ($previous == --camera-port || $previous == --rover-port) && $arg == /* &&
        ${MARLQUIN_WINE_COM_PORTS:-0} == 1 ]]; then
    if ! number=$(link_port "$arg"); then
      echo "wine_program.sh: no free COM port in $dosdevices" >&2
      remove_links
      exit 1
    fi
    links+=("$dosdevices/com$number")
    args+=("COM$number")
  elif [[ -n $value && ${MARLQUIN_WINE_COM_PORTS:-0} == 1 ]]; then
    name=${value%%=*}
    if ! number=$(link_port "${value#*=}"); then
      echo "wine_program.sh: no free COM port in $dosdevices" >&2
      remove_links
      exit 1
    fi
    links+=("$dosdevices/com$number")
    [[ $arg == --device=* ]] && args+=("--device=$name=COM$number") || args+=("$name=COM$number")
  else
    args+=("$arg")
  fi
  previous=$arg
done

# The parent's death kills the program (SIGKILL to this script included;
# the relay's job ends the program it started).
if [[ -n ${MARLQUIN_WINE_CONSOLE_EVENT:-} ]]; then
  # The relay starts the program by its Windows name (Wine's Z: is /).
  relay=$(dirname "$program")/marlquin-test-console-event.exe
  windows_path="Z:${program//\//\\}"
  setpriv --pdeathsig KILL wine "$relay" "$MARLQUIN_WINE_CONSOLE_EVENT" "$windows_path" \
    "${args[@]}" &
else
  setpriv --pdeathsig KILL wine "$program" "${args[@]}" &
fi
child=$!
trap 'kill -INT "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  code=$?
  # A wait that a trapped signal ended returns above 128 while the program
  # still runs.
  kill -0 "$child" 2>/dev/null || break
done
remove_links
exit "$code"
