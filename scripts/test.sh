#!/usr/bin/env bash
# Checks the sources' formatting, then builds everything and runs the whole
# test suite: the plain build and the browser tests of its marlquin-web,
# then the same tests built by clang with its lock analysis as errors, under ThreadSanitizer and under
# AddressSanitizer with UndefinedBehaviorSanitizer, then a short run of each
# fuzz target when clang has libFuzzer, then the Windows build under Wine.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the plain build and the browser tests only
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

# Every C++ source follows .clang-format; a file that does not fails the run
# at once (clang-format -i FILE mends it).
check_formatting() {
  echo "== formatting: clang-format --dry-run --Werror" >&2
  git ls-files -z '*.cpp' '*.h' '*.inc' | xargs -0 clang-format --dry-run --Werror
}
check_formatting

# Every #include keeps to the layer table in ARCHITECTURE.md; one that runs
# up a layer fails the run here, before anything is built.
check_layers() {
  echo "== layers: scripts/check-layers.py" >&2
  python3 scripts/check-layers.py
}
check_layers

# tools/web's npm packages (Playwright, Prettier), installed afresh when
# missing or older than the pinned versions.
install_web_packages() {
  (
    cd tools/web
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null
    fi
  )
}

# The page's files follow Prettier (pinned in tools/web/package.json);
# npm run format in tools/web mends them.
check_page_formatting() {
  echo "== formatting: prettier --check tools/web/page" >&2
  install_web_packages
  (cd tools/web && npx --no-install prettier --check page >/dev/null)
}
check_page_formatting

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
  # --no-tests=error: a build that lost its tests must not pass as empty.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$test_jobs" --timeout 600
}

# libFuzzer targets over the byte parsers: a short bounded run of each,
# when clang (Debian package clang, with its libclang-rt-dev) is there.
run_fuzz() {
  if ! command -v clang++ >/dev/null; then
    echo "== fuzz: skipped (no clang++; install the Debian package clang)" >&2
    return 0
  fi
  local probe
  probe=$(mktemp -d)
  if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
       clang++ -x c++ -fsanitize=fuzzer - -o "$probe/probe" 2>/dev/null; then
    echo "== fuzz: skipped (clang++ has no libFuzzer; install the Debian package libclang-rt-dev)" >&2
    rm -rf "$probe"
    return 0
  fi
  rm -rf "$probe"
  echo "== build-fuzz: configure and build" >&2
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLQUIN_FUZZ=ON \
    -DMARLQUIN_TESTS=OFF -DMARLQUIN_BENCH=OFF >/dev/null
  # The targets that this machine's libraries allow (the configure step
  # names them).
  local targets=()
  mapfile -t targets <build-fuzz/fuzz_targets.txt
  cmake --build build-fuzz -j "$jobs" --target "${targets[@]}" >/dev/null
  for target in "${targets[@]}"; do
    echo "== fuzz: $target, ${fuzz_seconds} s" >&2
    local corpus
    corpus=$(mktemp -d)
    if ! build-fuzz/bin/"$target" -max_total_time="$fuzz_seconds" -artifact_prefix=build-fuzz/ \
         "$corpus" >build-fuzz/"$target".log 2>&1; then
      tail -n 40 build-fuzz/"$target".log >&2
      rm -rf "$corpus"
      return 1
    fi
    rm -rf "$corpus"
  done
}

# The headless bridge, the client and the simulator built with MinGW-w64,
# their unit tests and the end-to-end suite under Wine
# (scripts/cross-test.sh windows), when the compiler and Wine are there.
run_windows_stage() {
  local needed=()
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || needed+=(g++-mingw-w64-x86-64-posix)
  command -v wine >/dev/null || needed+=(wine)
  [ -x /usr/lib/wine/wine64 ] || needed+=(wine64)
  command -v socat >/dev/null || needed+=(socat)
  if [ ${#needed[@]} -gt 0 ]; then
    echo "== windows: skipped (install the Debian packages ${needed[*]})" >&2
    return 0
  fi
  scripts/cross-test.sh windows
}

# The page in headless Chromium (Debian's, not a downloaded one), driven by
# Playwright against the plain build's bridge, simulator and marlquin-web.
run_browser_tests() {
  echo "== browser tests: Playwright with headless Chromium" >&2
  install_web_packages
  (
    cd tools/web
    MARLQUIN_BIN_DIR="$PWD/../../build/bin" MARLQUIN_PLAYWRIGHT_OUTPUT="$PWD/../../build/playwright" \
      npx --no-install playwright test --project=browser
  )
}

# The recording tests read the bridge's files back with the MCAP project's
# own reader (@mcap/core under Node), pinned by tests/mcap/package-lock.json.
install_mcap_reader() {
  (
    cd tests/mcap
    if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      echo "== tests/mcap: npm ci" >&2
      npm ci --no-audit --no-fund --ignore-scripts >/dev/null
    fi
  )
}
install_mcap_reader

run_suite build
run_browser_tests

if [ "$quick" -eq 0 ]; then
  # gcc ignores the lock annotations (GUARDED_BY, REQUIRES, ...); clang's
  # -Wthread-safety checks each against the locks held where it is used.
  CXX=clang++ run_suite build-clang -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" \
    -DMARLQUIN_BENCH=OFF

  # TSan needs the address layout it was built for; newer kernels randomise
  # mmap more than it expects, so its runs go without address randomisation.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
  norand=""
  if setarch "$(uname -m)" -R true 2>/dev/null; then norand="setarch $(uname -m) -R"; fi
  $norand bash -c "set -euo pipefail; $(declare -f run_suite); jobs=$jobs; test_jobs=$test_jobs; \
    run_suite build-tsan -DMARLQUIN_SANITIZE=thread -DMARLQUIN_BENCH=OFF"
  run_suite build-asan -DMARLQUIN_SANITIZE=address -DMARLQUIN_BENCH=OFF
  fuzz_seconds=10
  run_fuzz
  run_windows_stage
fi
echo "All test suites passed." >&2
