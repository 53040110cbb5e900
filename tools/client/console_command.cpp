// console: the debug console, as a terminal program would give it. The
// bridge's trace is copied to standard output as it arrives; each line of
// standard input goes to the bridge ended by carriage return and line feed,
// which is how the console expects its lines.
#include <iostream>
#include <string>

#include "platform/client_io.h"
#include "tools/client/bridge_link.h"
#include "tools/client/commands.h"

namespace {

// After the end of our input, how long the rest of the trace may take to
// come before the client ends without the bridge having closed.
constexpr int DRAIN_AFTER_INPUT_MS = 3000;

// Sends every complete line in *typed and keeps the unfinished rest.
bool sendLines(platform::Socket& socket, std::string* typed) {
  size_t start = 0;
  for (size_t end; (end = typed->find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = typed->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += "\r\n";
    if (!sendAll(socket, std::vector<uint8_t>(line.begin(), line.end()))) return false;
  }
  typed->erase(0, start);
  return true;
}

}  // namespace

int runConsole(const ClientOptions& options) {
  auto socket = connectToBridge(options, BridgePort::Debug);
  if (!socket) {
    return EXIT_FAILURE_USAGE;
  }
  std::cerr << "marlquin-client: connected to the debug console at " << options.host << ":"
            << bridgePortNumber(options, BridgePort::Debug) << "; end with Ctrl+D or Ctrl+C\n";
  std::string typed;
  bool inputOpen = true;
  for (;;) {
    const auto ready =
        platform::waitForInput(socket.get(), inputOpen, inputOpen ? -1 : DRAIN_AFTER_INPUT_MS);
    if (ready.interrupted) return EXIT_DONE;
    if (!ready.socket && !ready.standardInput) return EXIT_DONE;  // drained after input ended
    if (ready.socket) {
      char chunk[4096];
      const long got = platform::receiveSome(*socket, chunk, sizeof chunk);
      if (got <= 0) {
        std::cout << std::flush;
        if (inputOpen) complain("the bridge closed the debug console");
        return EXIT_DONE;
      }
      std::cout.write(chunk, got);
      std::cout << std::flush;
    }
    if (ready.standardInput) {
      char chunk[1024];
      const long got = platform::readStandardInput(chunk, sizeof chunk);
      if (got > 0) {
        typed.append(chunk, static_cast<size_t>(got));
      } else {
        // End of input: an unfinished last line still counts as a line.
        if (!typed.empty()) typed += '\n';
        inputOpen = false;
      }
      if (!sendLines(*socket, &typed)) {
        complain("the connection to the debug console failed");
        return EXIT_FAILURE_USAGE;
      }
      // The bridge closes its side once it has read our end; what it traces
      // before that still comes.
      if (!inputOpen) platform::shutdownSending(*socket);
    }
  }
}
