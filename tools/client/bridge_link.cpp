#include "tools/client/bridge_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/client_console.h"
#include "platform/time_left.h"
#include "tools/client/client_options.h"

const char* bridgePortLabel(BridgePort port) {
  switch (port) {
    case BridgePort::Debug:
      return "debug console port";
    case BridgePort::Camera:
      return "camera port";
    case BridgePort::Rover:
      return "rover port";
    case BridgePort::Dump:
      return "frame-dump port";
    case BridgePort::Track:
      return "tracking port";
  }
  // Reached only for a value outside the enumerators; a new port needs a case here and in
  // bridgePortNumber.
  return "port";
}

int bridgePortNumber(const ClientOptions& options, BridgePort port) {
  switch (port) {
    case BridgePort::Debug:
      return options.portBase + DEBUG_PORT_OFFSET;
    case BridgePort::Camera:
      return options.portBase + CAMERA_PORT_OFFSET;
    case BridgePort::Rover:
      return options.portBase + ROVER_PORT_OFFSET;
    case BridgePort::Dump:
      return options.portBase + DUMP_PORT_OFFSET;
    case BridgePort::Track:
      return options.portBase + TRACK_PORT_OFFSET;
  }
  return options.portBase;
}

std::shared_ptr<platform::Socket> connectToBridge(const ClientOptions& options, BridgePort port) {
  const int number = bridgePortNumber(options, port);
  int failure = 0;
  std::string lookupFailure;
  auto socket = platform::connectTcp(options.host, number, &failure, &lookupFailure);
  if (!socket) {
    // A failed lookup brings its own text; failure is turned into words by strerror only when the
    // lookup gave no error.
    if (!lookupFailure.empty()) {
      complain("cannot look up the bridge's host " + options.host + ": " + lookupFailure);
      return socket;
    }
    // An IPv6 address is written in brackets before its port.
    const std::string at = options.host.find(':') != std::string::npos
                               ? "[" + options.host + "]:" + std::to_string(number)
                               : options.host + ":" + std::to_string(number);
    std::string error = std::string("cannot connect to the bridge's ") + bridgePortLabel(port) +
                        " at " + at + ": " + std::strerror(failure);
    if (failure == ECONNREFUSED) error += " (is marlquin running, with this --port-base?)";
    complain(error);
  }
  return socket;
}

bool sendAll(platform::Socket& socket, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the data: if 6 of 10 bytes go out, the next round sends the
    // remaining 4 from offset 6.
    const long n = platform::sendOnce(socket, bytes.data() + sent, bytes.size() - sent);
    // Zero counts as failure too, otherwise a send that makes no progress would loop for ever.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

int complainNotServed(const ClientOptions& options, BridgePort port) {
  complain(std::string("the bridge does not serve this connection to its ") +
           bridgePortLabel(port) + " (" + options.host + ":" +
           std::to_string(bridgePortNumber(options, port)) +
           "): another client holds that port, usually marlquin-web, which holds all five ports "
           "while it runs; nothing was sent");
  return EXIT_NOT_SERVED;
}

int bringToMessageBoundary(const ClientOptions& options, BridgePort port, platform::Socket& socket,
                           ReplyReader& reader) {
  const std::vector<uint8_t> pair = {ESCAPE, TERMINATOR};
  std::vector<uint8_t> probe;
  if (port == BridgePort::Rover) {
    probe = pair;
  } else {
    for (int i = 0; i < RESYNC_PAIRS; ++i) probe.insert(probe.end(), pair.begin(), pair.end());
    static const uint8_t FLUSH[] = {'F', 'C'};
    const std::vector<uint8_t> flush = frameCommand(FLUSH, sizeof FLUSH);
    probe.insert(probe.end(), flush.begin(), flush.end());
  }
  if (!sendAll(socket, probe)) {
    complain(std::string("the connection to the bridge's ") + bridgePortLabel(port) + " failed");
    return EXIT_FAILURE_USAGE;
  }
  std::vector<uint8_t> answer;
  switch (reader.next(SERVED_WAIT_MS, &answer)) {
    case ReplyWait::Reply:
      return EXIT_DONE;
    case ReplyWait::TimedOut:
      return complainNotServed(options, port);
    case ReplyWait::Closed:
      complain(std::string("the bridge closed its ") + bridgePortLabel(port));
      return EXIT_FAILURE_USAGE;
    case ReplyWait::Interrupted:
      complain("interrupted");
      return EXIT_INTERRUPTED;
  }
  return EXIT_FAILURE_USAGE;
}

bool sendFramed(platform::Socket& socket, const std::string& payload) {
  return sendAll(socket,
                 frameCommand(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

ReplyWait ReplyReader::next(int timeoutMs, std::vector<uint8_t>* payload) {
  // The deadline is fixed once for the whole call, so bytes that trickle in without completing a
  // reply cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Kept bytes are decoded before the clock is looked at, so a reply already received is
    // returned even with a timeoutMs of 0.
    while (unreadAt_ < unread_.size()) {
      const uint8_t b = unread_[unreadAt_++];
      switch (decoder_.feed(b)) {
        case ReplyDecoder::Event::Reply:
          *payload = decoder_.reply();
          return ReplyWait::Reply;
        case ReplyDecoder::Event::Text:
          text_ += static_cast<char>(decoder_.text());
          break;
        case ReplyDecoder::Event::None:
          break;
      }
    }
    const int left = platform::remainingMs(deadline);
    if (left <= 0) return ReplyWait::TimedOut;
    const auto ready = platform::waitForInput(socket_.get(), false, left);
    if (ready.interrupted) return ReplyWait::Interrupted;
    if (!ready.socket) return ReplyWait::TimedOut;
    uint8_t chunk[4096];
    const long got = platform::receiveSome(*socket_, chunk, sizeof chunk);
    if (got <= 0) return ReplyWait::Closed;
    // Overwriting is possible only here, where the loop above has used up every kept byte.
    unread_.assign(chunk, chunk + got);
    unreadAt_ = 0;
  }
}

bool isStatus(const std::vector<uint8_t>& payload, uint8_t code) {
  return payload.size() == 1 && payload[0] == code;
}

bool isCameraRefusal(const std::vector<uint8_t>& answer) {
  static const char NCK[] = {'N', 'C', 'K'};
  // The size test must come first, since std::equal reads three bytes of answer unchecked. NCK has
  // no terminating null, so "NCK" followed by a carriage return matches as well.
  return answer.size() >= 3 && std::equal(NCK, NCK + 3, answer.begin());
}
