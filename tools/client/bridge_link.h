// Connections to the bridge's ports, framed commands and reading the
// framed replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "servers/framing.h"
#include "tools/client/client_options.h"

enum class BridgePort { Debug, Camera, Rover, Dump, Track };

// "camera port" and the like, for messages.
const char* bridgePortLabel(BridgePort port);
int bridgePortNumber(const ClientOptions& options, BridgePort port);

// Connects to one of the bridge's ports. When that fails, says so on
// standard error (one line that names the host, the port and the reason)
// and returns nullptr.
std::shared_ptr<platform::Socket> connectToBridge(const ClientOptions& options, BridgePort port);

// Sends all bytes; false when the connection failed.
bool sendAll(platform::Socket& socket, const std::vector<uint8_t>& bytes);
// Sends payload in the inbound framed form (0xFF doubled, ESCAPE TERMINATOR).
bool sendFramed(platform::Socket& socket, const std::string& payload);

enum class ReplyWait { Reply, TimedOut, Closed, Interrupted };

class ReplyReader;

// Brings the command server behind a fresh connection to the camera or rover
// port to a message boundary, so that our first message is read exactly as
// sent whatever an earlier client left half sent: RESYNC_PAIRS empty
// messages. The camera server takes every message of a chunk, so they go in
// one send. The rover server drops the rest of a chunk after a message and
// answers each one (an empty message with status 1), so they go one at a
// time, each after the answer to the one before (or, for one that an
// earlier client's leftover swallowed, after a short wait); their answers
// are read here. EXIT_DONE, or the exit code after a complaint.
int bringToMessageBoundary(BridgePort port, platform::Socket& socket, ReplyReader& reader);

// Reads framed replies from one connection. Bytes after a reply in the same
// chunk are kept for the next call.
class ReplyReader {
 public:
  explicit ReplyReader(std::shared_ptr<platform::Socket> socket) : socket_(std::move(socket)) {}
  // Waits at most timeoutMs for the next complete reply; on Reply, *payload
  // holds it (a status message is a one-byte payload). Text outside frames
  // is collected in text().
  ReplyWait next(int timeoutMs, std::vector<uint8_t>* payload);
  const std::string& text() const { return text_; }

 private:
  std::shared_ptr<platform::Socket> socket_;
  ReplyDecoder decoder_;
  std::vector<uint8_t> unread_;
  size_t unreadAt_ = 0;
  std::string text_;
};

// A one-byte payload holding a status code (1, 2 or 3) is taken for the
// bridge's status message: by its form it cannot be told from a device
// answer of that one byte, which the camera and the controller never send.
bool isStatus(const std::vector<uint8_t>& payload, uint8_t code);

// The camera's answer to a command it refused: it begins "NCK".
bool isCameraRefusal(const std::vector<uint8_t>& answer);
