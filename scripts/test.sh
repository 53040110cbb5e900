#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the plain build, then the
# same tests under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the plain build only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
  esac
done

scripts/setup-packages.sh

jobs=$(nproc)
# The end-to-end tests run the real bridge and simulators; each picks its own
# port base, so they run in parallel, but not more than the machine can pace.
test_jobs=$(( jobs > 8 ? 8 : jobs ))

run_suite() {
  local dir=$1; shift
  echo "== $dir: configure and build" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  echo "== $dir: tests" >&2
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600
}

run_suite build

if [ "$quick" -eq 0 ]; then
  # TSan needs the address layout it was built for; newer kernels randomise
  # mmap more than it expects, so its runs go without address randomisation.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  norand=""
  if setarch "$(uname -m)" -R true 2>/dev/null; then norand="setarch $(uname -m) -R"; fi
  $norand bash -c "$(declare -f run_suite); jobs=$jobs; test_jobs=$test_jobs; \
    run_suite build-tsan -DMARLQUIN_SANITIZE=thread -DMARLQUIN_BENCH=OFF"
  run_suite build-asan -DMARLQUIN_SANITIZE=address -DMARLQUIN_BENCH=OFF
fi
echo "All test suites passed." >&2
