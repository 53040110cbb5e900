// The command line of marlquin-web. Parsing is pure (no output, no exit),
// so a table of cases tests it.
#pragma once

#include <string>
#include <vector>

#include "protocol/bridge_ports.h"

// Each viewer costs a descriptor and a small queue, never a thread; the most
// is well within the 1024 descriptors a process may open by default, beside
// the connections that wait for their header (request_gate.h).
constexpr int DEFAULT_MAX_VIEWERS = 256;
constexpr int MAX_MAX_VIEWERS = 400;

struct WebOptions {
  bool help = false, version = false;
  std::string bridgeHost = "127.0.0.1";  // --bridge
  int portBase = DEFAULT_PORT_BASE;      // --port-base
  std::string listenHost = "127.0.0.1";  // --listen ADDRESS:PORT
  int listenPort = 8080;                 // 0: any free port (the URL line names it)
  std::string tokenFile;                 // --token-file; empty: a random token
  bool createTokenFile = false;          // --create-token-file: make tokenFile when missing
  int maxViewers = DEFAULT_MAX_VIEWERS;  // --max-viewers: event streams served at once
};

struct WebParse {
  bool ok = false;
  std::string error;  // one line naming what was wrong, when !ok
  WebOptions options;
};

WebParse parseWebArgs(const std::vector<std::string>& args);

// The usage text, ending in a newline.
std::string webUsageText();

// True for 127.0.0.0/8, ::1 and "localhost": only this machine can reach
// such a listening address.
bool isLoopbackHost(const std::string& host);

// How a host goes into a URL: an IPv6 address in brackets.
std::string urlHost(const std::string& host);
