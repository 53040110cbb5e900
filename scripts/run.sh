#!/usr/bin/env bash
# Builds the bridge and runs it headless on the default device map.
# Extra arguments go to the bridge, e.g. scripts/run.sh --port-base 6000.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target marlquin >/dev/null
exec build/bin/marlquin --headless "$@"
