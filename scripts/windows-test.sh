#!/usr/bin/env bash
# The Windows stage (scripts/cross-test.sh windows): builds the headless
# bridge, marlquin-client and marlquin-sim with Debian's MinGW-w64 in
# build-windows/, runs the unit tests that need neither a pseudo-terminal
# nor a child process under Wine, then this machine's native end-to-end
# suite against marlquin.exe under Wine (the simulator and the test
# programs stay native; tests/windows/wine_program.sh links each
# pseudo-terminal given to the bridge as a COM port), the shutdown paths
# once more for each of the console's control events, and last
# marlquin-sim.exe itself on COM ports with the bridge on the other ends
# (tests/windows/sim_on_com_ports.sh). The tests that need what Wine lacks
# are listed, each with its reason, in
# tests/windows/linux_only_tests.txt.
#
# zstd, which MinGW lacks, is built for Windows from Debian's own source
# package (downloaded with a private apt state under build-windows/apt;
# this machine's package set stays as it is) into build-windows/deps.
# Run as root it installs what is missing; otherwise it names the packages
# to install and exits with 2.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-packages.sh

out="$PWD/build-windows"
deps="$out/deps"
aptdir="$out/apt"

# socat joins two pseudo-terminals into a null-modem pair (the serial
# line's unit tests, the simulator on COM ports); python3 finds free ports.
packages=(cmake make pkg-config xz-utils g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev
          util-linux socat python3)
need_packages windows-test "${packages[@]}"

# --- zstd for Windows ----------------------------------------------------------
# The source package of the libzstd this machine has, from this machine's
# Debian sources as deb-src.
build_zstd() {
  echo "== zstd for Windows, from Debian's source package" >&2
  rm -rf "$out/zstd"
  mkdir -p "$out/zstd"
  write_private_apt "$aptdir" deb-src
  APT_CONFIG="$aptdir/apt.conf" apt-get update -qq
  (cd "$out/zstd" && APT_CONFIG="$aptdir/apt.conf" apt-get source --download-only -qq libzstd)
  local archive
  archive=$(find "$out/zstd" -maxdepth 1 -name 'libzstd_*.orig.tar.*' ! -name '*.asc' | head -n 1)
  tar -xf "$archive" -C "$out/zstd"
  local source
  source=$(find "$out/zstd" -maxdepth 1 -type d -name 'zstd-*' | head -n 1)
  cmake -S "$source/build/cmake" -B "$out/zstd/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$deps" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF >/dev/null
  cmake --build "$out/zstd/build" -j "$jobs" >/dev/null
  cmake --install "$out/zstd/build" >/dev/null
}

jobs=$(nproc)
jobs=$(( jobs > 6 ? 6 : jobs ))
[ -f "$deps/lib/libzstd.a" ] || build_zstd

# --- the Windows build and its unit tests ---------------------------------------
echo "== build-windows: configure and build" >&2
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DMARLQUIN_BENCH=OFF >/dev/null
cmake --build "$out" -j "$jobs" >/dev/null

# The Windows files' locks, read by clang with MinGW's headers and its lock
# analysis as errors, as the clang build of scripts/test.sh reads the rest.
if command -v clang++ >/dev/null; then
  echo "== build-windows: clang's lock analysis of the Windows files" >&2
  mapfile -t mingw_includes < <(x86_64-w64-mingw32-g++-posix -std=c++20 -xc++ -E -v - </dev/null 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' |
    sed -n -e 's/^ \(\/.*\/include\/c++.*\)$/-isystem\n\1/p' \
      -e 's/^ \(\/.*x86_64-w64-mingw32\/include\)$/-isystem\n\1/p')
  for file in $(git ls-files '*_windows.cpp' 2>/dev/null || ls platform/*_windows.cpp); do
    clang++ --target=x86_64-w64-mingw32 -std=c++20 -fsyntax-only -Wthread-safety -Werror \
      -D_WIN32_WINNT=0x0602 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_POSIX_THREAD_SAFE_FUNCTIONS \
      -I. -I/usr/src/googletest/googletest/include "${mingw_includes[@]}" "$file"
  done
fi

# One prefix for the whole run, made afresh, with its wineserver kept up
# between the programs (a start of Wine then costs a fraction of a second).
export WINEPREFIX="$out/wineprefix"
export WINEDEBUG=-all
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
echo "== build-windows: a Wine prefix" >&2
# The server writes its own notes (a list of its objects, at times) in a
# log of its own.
wineserver -p </dev/null >"$out/wineserver.log" 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
# The prefix's services start with its first program and live as long as
# the server: started here, they hold none of the tests' output pipes
# (ctest would wait for those to close).
wineboot -i </dev/null >/dev/null 2>&1
# No COM port of the prefix names a device of this machine.
rm -f "$WINEPREFIX"/dosdevices/com*

# A null-modem pair for the serial port's tests: two terminals of this
# machine that socat joins, which Wine opens by their paths as COM ports.
pair="$out/line-pair"
rm -rf "$pair"
mkdir -p "$pair"
socat "pty,link=$pair/port,raw,echo=0" "pty,link=$pair/device,raw,echo=0" </dev/null \
  >"$pair/socat.log" 2>&1 &
socat_pid=$!
trap 'kill "$socat_pid" 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -e "$pair/port" ] && [ -e "$pair/device" ] && break
  sleep 0.1
done

echo "== build-windows: unit tests under Wine" >&2
MARLQUIN_LINE_PAIR="$pair/port $pair/device" \
  ctest --test-dir "$out" --output-on-failure --no-tests=error --timeout 600
kill "$socat_pid" 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

# --- the end-to-end suite against the Windows bridge ----------------------------
# The native build's test programs, simulator and client (the plain build
# of scripts/test.sh, built here when it is not there).
echo "== build: the native end-to-end tests" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target marlquin_e2e_tests marlquin-sim marlquin-client \
  marlquin-test-name-holder >/dev/null

# The recording tests read the bridge's files back with the MCAP project's
# own reader (tests/mcap, as scripts/test.sh installs it).
if [ ! -f tests/mcap/node_modules/.package-lock.json ] ||
   [ tests/mcap/package-lock.json -nt tests/mcap/node_modules/.package-lock.json ]; then
  (cd tests/mcap && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
fi

# The programs the tests start: the bridges are Windows programs under
# Wine, everything else is native.
bin="$out/e2e-bin"
rm -rf "$bin"
mkdir -p "$bin"
for program in marlquin-sim marlquin-client marlquin-test-name-holder; do
  ln -s "$PWD/build/bin/$program" "$bin/$program"
done
for bridge in marlquin marlquin-0714 marlquin-0706 marlquin-0704 marlquin-0702 \
              marlquin-with-test-hooks marlquin-0714-with-test-hooks marlquin-0706-with-test-hooks \
              marlquin-0704-with-test-hooks marlquin-0702-with-test-hooks; do
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$PWD/tests/windows/wine_program.sh" \
    "$out/bin/$bridge.exe" >"$bin/$bridge"
  chmod +x "$bin/$bridge"
done

# Every end-to-end test but the Linux-only ones.
mapfile -t suites < <(build/bin/marlquin_e2e_tests --gtest_list_tests | sed -n 's/^\([^ ].*\)\.$/\1/p')
include="^($(printf '%s\n' "${suites[@]}" | paste -sd '|'))\\."
exclude="^($(sed -e 's/[[:space:]]*#.*//' -e '/^$/d' tests/windows/linux_only_tests.txt |
             sed 's/\*/.*/g' | paste -sd '|'))\$"
echo "== build: end-to-end tests against the Windows bridge under Wine" >&2
MARLQUIN_BIN_DIR="$bin" MARLQUIN_TEST_TIME_SCALE="${MARLQUIN_TEST_TIME_SCALE:-3}" \
  ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" --timeout 600 \
  -R "$include" -E "$exclude"
# The rover's and the camera's paths once more with the devices as COM
# ports of the prefix (\\.\COMn), as the bridge opens them on Windows.
echo "== build: the rover and camera paths through COM ports under Wine" >&2
MARLQUIN_WINE_COM_PORTS=1 MARLQUIN_BIN_DIR="$bin" \
  MARLQUIN_TEST_TIME_SCALE="${MARLQUIN_TEST_TIME_SCALE:-3}" \
  ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" --timeout 600 \
  -R '^(RoverPath|CameraServer)\.'
# The console's other events end the bridge as SIGTERM does on Linux:
# Ctrl+Break, closing the console, logging off and shutting down, and Ctrl+C
# to a bridge that started with Ctrl+C ignored (in a process group of its
# own). Wine raises none of these: marlquin-test-console-event.exe starts
# the bridge, hands it each event as the console host does, and for a
# close, a log-off or a shutdown ends it when its handler returns, as
# Windows does.
shutdown_tests='StopsThatStop\.EveryShutdownPutsTheStopPacketOnTheRoverLast'
shutdown_tests+='|BridgeLifecycle\.AllFivePortsListenAndSigtermEndsTheBridgeWithZero'
for event in break close logoff shutdown c; do
  tests=$shutdown_tests
  # A close while the console's EXIT restarts the bridge, twenty times.
  [ "$event" = close ] && tests+='|CleanExit\.SigtermAfterARestartEndsCleanlyTwentyTimesInARow'
  echo "== build: the shutdown paths with the console event '$event' under Wine" >&2
  MARLQUIN_WINE_CONSOLE_EVENT=$event MARLQUIN_BIN_DIR="$bin" \
    MARLQUIN_TEST_TIME_SCALE="${MARLQUIN_TEST_TIME_SCALE:-3}" \
    ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" --timeout 600 \
    -R "^($tests)\$"
done
# The simulator as a Windows program on COM ports (null-modem pairs of
# pseudo-terminals), the bridge under Wine on the other ends.
echo "== build-windows: marlquin-sim.exe on COM ports, marlquin.exe on the other ends" >&2
MARLQUIN_TEST_TIME_SCALE="${MARLQUIN_TEST_TIME_SCALE:-3}" tests/windows/sim_on_com_ports.sh \
  "$out/bin/marlquin-sim.exe" "$out/bin/marlquin.exe" "$PWD/build/bin/marlquin-client"
echo "Windows test passed." >&2
