// camera, rover, flush, follow and stop: one framed command each, and the
// bridge's framed answer where one comes.
#include <iostream>
#include <string>
#include <vector>

#include "platform/client_io.h"
#include "servers/framing.h"
#include "tools/client/bridge_link.h"
#include "tools/client/commands.h"
#include "tools/client/reply_text.h"

namespace {

constexpr int DEFAULT_ANSWER_TIMEOUT_MS = 5000;

int answerTimeout(const ClientOptions& options) {
  return options.timeoutMs > 0 ? options.timeoutMs : DEFAULT_ANSWER_TIMEOUT_MS;
}

struct Exchange {
  int exitCode = EXIT_DONE;  // meaningful when !answered
  bool answered = false;
  std::vector<uint8_t> reply;  // when answered
};

// Connects, sends payload framed and waits for one framed reply.
Exchange askBridge(const ClientOptions& options, BridgePort port, const std::string& payload) {
  Exchange exchange;
  auto socket = connectToBridge(options, port);
  if (!socket) {
    exchange.exitCode = EXIT_FAILURE_USAGE;
    return exchange;
  }
  if (!sendFramed(*socket, payload)) {
    complain(std::string("the connection to the bridge's ") + bridgePortLabel(port) + " failed");
    exchange.exitCode = EXIT_FAILURE_USAGE;
    return exchange;
  }
  ReplyReader reader(socket);
  const int timeout = answerTimeout(options);
  switch (reader.next(timeout, &exchange.reply)) {
    case ReplyWait::Reply:
      exchange.answered = true;
      break;
    case ReplyWait::TimedOut:
      complain(std::string("no answer on the bridge's ") + bridgePortLabel(port) + " within " +
               timeText(timeout) + " (is another client connected to it?)");
      exchange.exitCode = EXIT_NO_ANSWER;
      break;
    case ReplyWait::Closed:
      complain(std::string("the bridge closed its ") + bridgePortLabel(port) + " before answering");
      exchange.exitCode = EXIT_FAILURE_USAGE;
      break;
    case ReplyWait::Interrupted:
      complain("interrupted before the answer came");
      exchange.exitCode = EXIT_INTERRUPTED;
      break;
  }
  return exchange;
}

// For commands without an answer: sends payload framed, then ends the
// sending side. The bridge closes the connection once it has read the
// command, which tells that the command was taken; a parse failure status
// coming back first says that it was not understood.
int tellBridge(const ClientOptions& options, BridgePort port, const std::string& payload,
               const std::string& doneText) {
  auto socket = connectToBridge(options, port);
  if (!socket) {
    return EXIT_FAILURE_USAGE;
  }
  if (!sendFramed(*socket, payload)) {
    complain(std::string("the connection to the bridge's ") + bridgePortLabel(port) + " failed");
    return EXIT_FAILURE_USAGE;
  }
  platform::shutdownSending(*socket);
  ReplyReader reader(socket);
  const int timeout = answerTimeout(options);
  std::vector<uint8_t> reply;
  for (;;) {
    switch (reader.next(timeout, &reply)) {
      case ReplyWait::Reply:
        if (isStatus(reply, STATUS_PARSE_FAILED)) {
          complain("the bridge did not understand \"" + payload + "\"");
          return EXIT_NO_ANSWER;
        }
        continue;  // an answer left over for this port: not ours
      case ReplyWait::Closed:
        std::cout << doneText << "\n";
        return EXIT_DONE;
      case ReplyWait::TimedOut:
        complain(std::string("the bridge did not take the command on its ") +
                 bridgePortLabel(port) + " within " + timeText(timeout) +
                 " (is another client connected to it?)");
        return EXIT_NO_ANSWER;
      case ReplyWait::Interrupted:
        complain("interrupted");
        return EXIT_INTERRUPTED;
    }
  }
}

}  // namespace

int runCamera(const ClientOptions& options) {
  const Exchange exchange =
      askBridge(options, BridgePort::Camera, "RC " + options.cameraText + "\r");
  if (!exchange.answered) return exchange.exitCode;
  if (isStatus(exchange.reply, STATUS_DEVICE_TIMEOUT)) {
    complain("the camera did not answer in time (the bridge reported a camera time-out)");
    return EXIT_NO_ANSWER;
  }
  std::cout << cameraAnswerText(exchange.reply) << std::flush;
  return EXIT_DONE;
}

int runRover(const ClientOptions& options) {
  std::string payload = "RM ";
  payload.append(options.roverBytes.begin(), options.roverBytes.end());
  const Exchange exchange = askBridge(options, BridgePort::Rover, payload);
  if (!exchange.answered) return exchange.exitCode;
  if (isStatus(exchange.reply, STATUS_DEVICE_TIMEOUT)) {
    complain(
        "the bytes were sent; the rover controller did not answer in time (the bridge "
        "reported a rover time-out)");
    return EXIT_NO_ANSWER;
  }
  if (isStatus(exchange.reply, STATUS_PARSE_FAILED)) {
    complain("the bridge did not understand the rover command");
    return EXIT_NO_ANSWER;
  }
  std::cout << hexText(exchange.reply) << "\n";
  return EXIT_DONE;
}

int runFlush(const ClientOptions& options) {
  const bool camera = options.flushTarget == FlushTarget::Camera;
  const Exchange exchange =
      askBridge(options, camera ? BridgePort::Camera : BridgePort::Rover, camera ? "FC" : "FM");
  if (!exchange.answered) return exchange.exitCode;
  if (!isStatus(exchange.reply, STATUS_FLUSH_DONE)) {
    complain("unexpected answer to the flush: " + hexText(exchange.reply));
    return EXIT_NO_ANSWER;
  }
  std::cout << (camera ? "camera link flushed\n" : "rover link flushed\n");
  return EXIT_DONE;
}

int runFollow(const ClientOptions& options) {
  return tellBridge(options, BridgePort::Rover, "Follow", "line following started");
}

int runStop(const ClientOptions& options) {
  return tellBridge(options, BridgePort::Rover, "Stop", "rover stopped");
}
