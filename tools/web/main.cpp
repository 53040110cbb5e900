// marlquin-web: the robot in a browser, as a client of the Marlquin bridge.
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "platform/signals.h"
#include "tools/web/access_token.h"
#include "tools/web/bridge_session.h"
#include "tools/web/event_hub.h"
#include "tools/web/web_options.h"
#include "tools/web/web_server.h"

namespace {

int complain(const std::string& text, int code) {
  std::cerr << "marlquin-web: " << text << "\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const WebParse parse = parseWebArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!parse.ok) {
    complain(parse.error, 2);
    std::cerr << "Try 'marlquin-web --help'.\n";
    return 2;
  }
  const WebOptions& options = parse.options;
  if (options.help) {
    std::cout << webUsageText();
    return 0;
  }
  if (options.version) {
    std::cout << "marlquin-web 1.0\n";
    return 0;
  }

  std::string token, error;
  if (options.createTokenFile && !createTokenFileIfMissing(options.tokenFile, &error)) {
    return complain(error, 2);
  }
  const bool haveToken = options.tokenFile.empty()
                             ? makeRandomToken(&token, &error)
                             : readTokenFile(options.tokenFile, &token, &error);
  if (!haveToken) return complain(error, 2);

  // Only the signal wait below takes SIGINT and SIGTERM; every thread
  // started from here on has them blocked.
  platform::blockTerminationSignals();
  // The server's pool has dozens of threads, mostly idle: they share two
  // arenas instead of keeping one each (22 MB resident after a benchmark
  // run, 12 MB with two).
  platform::limitAllocatorArenas(2);

  EventHub hub(static_cast<size_t>(options.maxViewers));
  BridgeSession session(options.bridgeHost, options.portBase, hub);
  WebServer server(session, hub, token);
  if (!server.bind(options.listenHost, options.listenPort, &error)) return complain(error, 2);
  if (!isLoopbackHost(options.listenHost)) {
    complain("listening on " + options.listenHost +
                 ": the page and its token travel unencrypted to whoever can reach it",
             0);
  }
  session.start();
  std::thread serving([&server] { server.serve(); });

  // The one line that shows the token.
  std::cout << "marlquin-web: open http://" << urlHost(options.listenHost) << ":"
            << server.boundPort() << "/?token=" << token << "\n"
            << "marlquin-web: bridge " << options.bridgeHost << ", ports " << options.portBase
            << ".." << options.portBase + 4 << "\n"
            << std::flush;

  platform::waitForTerminationSignal();
  hub.close();  // ends the event streams
  server.stop();
  serving.join();
  session.stop();
  return 0;
}
