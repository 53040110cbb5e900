// Fuzz target: the browser view's command line (parseWebArgs).
//
// Input: a command line of its options, values that mean something to it
// and words of any bytes.
//
// Properties checked:
// 1. Any command line is taken or refused with one line (unless it
//    shows an argument that holds a line end), never thrown on.
// 2. What is taken is in range: the port base leaves room for the five
//    ports, the listening port is 0..65535, both hosts are named and at
//    least one viewer and no more than the most may watch.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_arguments.h"
#include "fuzz/fuzz_check.h"
#include "tools/web/web_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<std::string> arguments =
      fuzzedArguments(input, {"--help",        "-h",       "--version",    "--bridge",
                              "--port-base",   "--listen", "--token-file", "127.0.0.1:8080",
                              "[::1]:0",       "[::1]",    "::1:80",       "localhost:65535",
                              ":80",           "host:",    "host:65536",   "1",
                              "65531",         "65532",    "-1",           "/run/token",
                              "--max-viewers", "0",        "400",          "401"});
  const WebParse parse = parseWebArgs(arguments);
  if (!parse.ok) {
    FUZZ_CHECK(isOneLine(parse.error, arguments));
    return 0;
  }
  const WebOptions& options = parse.options;
  FUZZ_CHECK(parse.error.empty());
  FUZZ_CHECK(options.portBase >= 1 && options.portBase + 4 <= 65535);
  FUZZ_CHECK(options.listenPort >= 0 && options.listenPort <= 65535);
  FUZZ_CHECK(!options.bridgeHost.empty() && !options.listenHost.empty());
  FUZZ_CHECK(options.maxViewers >= 1 && options.maxViewers <= MAX_MAX_VIEWERS);
  FUZZ_CHECK(!webUsageText().empty());
  return 0;
}
