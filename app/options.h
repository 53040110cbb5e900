// The command line: --headless, --device NAME=PATH, --port-base N,
// --bind ADDRESS, --drive-timeout MS, --record FILE, --record-max-mb N, --help,
// --version.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "protocol/bridge_ports.h"

struct Options {
  bool headless = false;
  bool help = false;
  bool version = false;
  int portBase = DEFAULT_PORT_BASE;
  std::string bindAddress;                                   // empty: every local address
  int driveTimeoutMs = 0;                                    // 0: off
  std::vector<std::pair<std::string, std::string>> devices;  // name, path
  std::string recordPath;                                    // empty: no recording at start
  int recordMaxMb = 0;                                       // 0: no rotation
};

struct ParseResult {
  bool ok;
  std::string error;  // one line naming the bad option or value, when !ok
};

// Parses argv[1..argc-1] into *options. Pure: no side effects.
ParseResult parseOptions(int argc, const char* const* argv, Options* options);

// The usage text, ending in a newline.
std::string usageText(const char* programName);
