// Fuzz target: the simulator's command line (parseSimOptions).
//
// Input: a command line of its options, values that mean something to it
// and words of any bytes.
//
// Properties checked:
// 1. Any command line is taken or refused with one line (unless it
//    shows an argument that holds a line end), never thrown on.
// 2. What is taken is in range: at least one device, a frame of 1..1000 a
//    side, a frame delay of 0..10000 ms or none, a line column of 1..80 or
//    none, a tracking stream of 0..600000 ms or without end.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_arguments.h"
#include "fuzz/fuzz_check.h"
#include "tools/sim/sim_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<std::string> arguments = fuzzedArguments(input, {"--help",
                                                                     "-h",
                                                                     "--camera-only",
                                                                     "--rover-only",
                                                                     "--unpaced",
                                                                     "--silent",
                                                                     "camera",
                                                                     "rover",
                                                                     "--frame-delay",
                                                                     "--frame-size",
                                                                     "--line",
                                                                     "0",
                                                                     "1",
                                                                     "80",
                                                                     "81",
                                                                     "10000",
                                                                     "10001",
                                                                     "80x143",
                                                                     "1000x1000",
                                                                     "1001x1",
                                                                     "x",
                                                                     "999999999",
                                                                     "4294967296"});
  sim::SimOptions options;
  std::string error;
  if (!sim::parseSimOptions(arguments, &options, &error)) {
    FUZZ_CHECK(isOneLine(error, arguments));
    return 0;
  }
  FUZZ_CHECK(options.camera || options.rover);
  FUZZ_CHECK(options.frameColumns >= 1 && options.frameColumns <= 1000);
  FUZZ_CHECK(options.frameRows >= 1 && options.frameRows <= 1000);
  FUZZ_CHECK(options.frameDelayMs == -1 ||
             (options.frameDelayMs >= 0 && options.frameDelayMs <= 10000));
  FUZZ_CHECK(options.lineColumn == -1 || (options.lineColumn >= 1 && options.lineColumn <= 80));
  FUZZ_CHECK(options.streamForMs == -1 ||
             (options.streamForMs >= 0 && options.streamForMs <= 600000));
  return 0;
}
