// camera, rover, flush, follow and stop: one framed command each, and the
// bridge's framed answer where one comes.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/client_console.h"
#include "platform/time_left.h"
#include "protocol/framing.h"
#include "protocol/hex_bytes.h"
#include "tools/client/bridge_link.h"
#include "tools/client/client_options.h"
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

// Connects, brings the server to a message boundary, sends payload framed
// and waits for one framed reply.
Exchange askBridge(const ClientOptions& options, BridgePort port, const std::string& payload) {
  Exchange exchange;
  auto socket = connectToBridge(options, port);
  if (!socket) {
    exchange.exitCode = EXIT_FAILURE_USAGE;
    return exchange;
  }
  ReplyReader reader(socket);
  exchange.exitCode = bringToMessageBoundary(options, port, *socket, reader);
  if (exchange.exitCode != EXIT_DONE) return exchange;
  if (!sendFramed(*socket, payload)) {
    complain(std::string("the connection to the bridge's ") + bridgePortLabel(port) + " failed");
    exchange.exitCode = EXIT_FAILURE_USAGE;
    return exchange;
  }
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

// For the rover commands without an answer ("Follow", "Stop"): the command
// is followed by "FM", whose answer (status 3) comes only after the bridge
// has handled the command; a status 1 before it says that the command was
// not understood. The flush is sent again every FLUSH_AGAIN_MS until its
// answer comes, which also copes with a bridge that drops what follows a
// message in the same chunk (as the server once did).
int tellRover(const ClientOptions& options, const std::string& payload,
              const std::string& doneText) {
  constexpr int FLUSH_AGAIN_MS = 250;
  auto socket = connectToBridge(options, BridgePort::Rover);
  if (!socket) return EXIT_FAILURE_USAGE;
  ReplyReader reader(socket);
  if (const int code = bringToMessageBoundary(options, BridgePort::Rover, *socket, reader);
      code != EXIT_DONE) {
    return code;
  }
  if (!sendFramed(*socket, payload)) {
    complain("the connection to the bridge's rover port failed");
    return EXIT_FAILURE_USAGE;
  }
  const int timeout = answerTimeout(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    const int left = platform::remainingMs(deadline);
    if (left <= 0) {
      complain("the bridge did not confirm \"" + payload + "\" on its rover port within " +
               timeText(timeout) + " (is another client connected to it?)");
      return EXIT_NO_ANSWER;
    }
    if (!sendFramed(*socket, "FM")) {
      complain("the connection to the bridge's rover port failed");
      return EXIT_FAILURE_USAGE;
    }
    std::vector<uint8_t> reply;
    switch (reader.next(static_cast<int>(std::min<long long>(left, FLUSH_AGAIN_MS)), &reply)) {
      case ReplyWait::Reply:
        if (isStatus(reply, STATUS_FLUSH_DONE)) {
          std::cout << doneText << "\n";
          return EXIT_DONE;
        }
        if (isStatus(reply, STATUS_PARSE_FAILED)) {
          complain("the bridge did not understand \"" + payload + "\"");
          return EXIT_NO_ANSWER;
        }
        break;  // some other answer: not the one we wait for
      case ReplyWait::TimedOut:
        break;
      case ReplyWait::Closed:
        complain("the bridge closed its rover port before confirming \"" + payload + "\"");
        return EXIT_FAILURE_USAGE;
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
  if (isCameraRefusal(exchange.reply)) {
    complain("the camera refused \"" + options.cameraText + "\" (it answered NCK)");
    return EXIT_REFUSED;
  }
  return EXIT_DONE;
}

int runRover(const ClientOptions& options) {
  std::string payload = "RM ";
  payload.append(options.roverBytes.begin(), options.roverBytes.end());
  const Exchange exchange = askBridge(options, BridgePort::Rover, payload);
  if (!exchange.answered) return exchange.exitCode;
  if (isStatus(exchange.reply, STATUS_DEVICE_TIMEOUT)) {
    if (options.roverMotion) {
      // The normal outcome: the controller answers status requests only.
      std::cout << "sent " << hexBytes(options.roverBytes)
                << " (motion packets get no answer from the controller)\n";
      return EXIT_DONE;
    }
    complain(
        "the bytes were sent; the rover controller did not answer in time (the bridge "
        "reported a rover time-out)");
    return EXIT_NO_ANSWER;
  }
  if (isStatus(exchange.reply, STATUS_PARSE_FAILED)) {
    complain("the bridge did not understand the rover command");
    return EXIT_NO_ANSWER;
  }
  std::cout << hexBytes(exchange.reply) << "\n";
  return EXIT_DONE;
}

int runFlush(const ClientOptions& options) {
  const bool camera = options.flushTarget == FlushTarget::Camera;
  const Exchange exchange =
      askBridge(options, camera ? BridgePort::Camera : BridgePort::Rover, camera ? "FC" : "FM");
  if (!exchange.answered) return exchange.exitCode;
  if (!isStatus(exchange.reply, STATUS_FLUSH_DONE)) {
    complain("unexpected answer to the flush: " + hexBytes(exchange.reply));
    return EXIT_NO_ANSWER;
  }
  std::cout << (camera ? "camera link flushed\n" : "rover link flushed\n");
  return EXIT_DONE;
}

int runFollow(const ClientOptions& options) {
  return tellRover(options, "Follow", "line following started");
}

int runStop(const ClientOptions& options) { return tellRover(options, "Stop", "rover stopped"); }
