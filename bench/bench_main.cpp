// The one entry point of all benchmarks in this folder (they are linked into
// one executable, so no benchmark file defines its own).
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
