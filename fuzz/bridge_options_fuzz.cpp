// Fuzz target: the bridge's command line (parseOptions).
//
// Input: a command line of its options, values that mean something to it
// and words of any bytes.
//
// Properties checked:
// 1. Any command line is taken or refused with one line (unless it
//    shows an argument that holds a line end), never thrown on.
// 2. What is taken is in range: the port base leaves room for the five
//    ports, the bind address is empty or a numeric address, the drive
//    time-out is off or within its range, and each device is one the bridge
//    uses with a path.
// 3. Refusals name what was wrong: an unknown option by the word typed.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "fuzz/fuzz_arguments.h"
#include "fuzz/fuzz_check.h"
#include "platform/socket.h"
#include "rover/drive_timeout.h"
#include "serial/bridge_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<std::string> arguments = fuzzedArguments(input, {"--headless",
                                                                     "--help",
                                                                     "-h",
                                                                     "--version",
                                                                     "--port-base",
                                                                     "--bind",
                                                                     "--device",
                                                                     "COM4:=/dev/ttyUSB0",
                                                                     "COM1:=/dev/pts/3",
                                                                     "COM3:=x",
                                                                     "=",
                                                                     "6000",
                                                                     "0",
                                                                     "65531",
                                                                     "65532",
                                                                     "::1",
                                                                     "[::1]",
                                                                     "127.0.0.1",
                                                                     "::",
                                                                     "[",
                                                                     "]"});
  std::vector<const char*> argv = {"marlquin"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  Options options;
  const ParseResult result = parseOptions(static_cast<int>(argv.size()), argv.data(), &options);
  if (!result.ok) {
    FUZZ_CHECK(isOneLine(result.error, arguments));
    if (result.error.rfind("unknown option: ", 0) == 0) {
      bool named = false;
      for (const std::string& argument : arguments) {
        named = named || result.error == "unknown option: '" + argument + "'";
      }
      FUZZ_CHECK(named);
    }
    return 0;
  }
  FUZZ_CHECK(result.error.empty());
  FUZZ_CHECK(options.portBase >= 1 && options.portBase + 4 <= 65535);
  FUZZ_CHECK(options.bindAddress.empty() || platform::isNumericAddress(options.bindAddress));
  FUZZ_CHECK(options.driveTimeoutMs == 0 || (options.driveTimeoutMs >= DRIVE_TIMEOUT_MIN_MS &&
                                             options.driveTimeoutMs <= DRIVE_TIMEOUT_MAX_MS));
  for (const auto& [name, path] : options.devices) {
    FUZZ_CHECK(isBridgeDevice(name));
    FUZZ_CHECK(!path.empty());
  }
  FUZZ_CHECK(!usageText("marlquin").empty());
  return 0;
}
