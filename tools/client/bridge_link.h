// Connections to the bridge's ports, framed commands and reading the
// framed replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "protocol/framing.h"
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

// The bridge serves one client a port; a connection made while another
// client holds the port is taken by the system and waits, unread, until the
// port is free. So before anything it was asked to send, the client finds
// out within SERVED_WAIT_MS whether the bridge reads its connection, by
// something the bridge answers at once and that changes nothing:
//   - rover port: an empty message, which the bridge answers with status 1
//     (a message it did not understand); that one answered message also
//     puts the server at a message boundary;
//   - camera port: RESYNC_PAIRS empty messages (which it does not answer;
//     they bring it to a message boundary whatever came before) and "FC",
//     which it answers with status 3 (the camera's unread input, which
//     belongs to nobody while no camera client is served, is dropped);
//   - debug console: an empty line, which the console echoes and traces as
//     an empty command (serveConsole in console_command.cpp).
// A connection that is not served says so on standard error (which port,
// that another client holds it, naming marlquin-web as the usual holder)
// and gives EXIT_NOT_SERVED; what it sent waits in the system and reaches
// the bridge when the port is free: the empty message, the flush or the
// empty line, nothing more.
constexpr int SERVED_WAIT_MS = 1000;
int complainNotServed(const ClientOptions& options, BridgePort port);

// Confirms, as above, that the bridge serves this connection to the camera
// or rover port and that the server stands at a message boundary; its
// answers are read here. EXIT_DONE, or the exit code after a complaint.
int bringToMessageBoundary(const ClientOptions& options, BridgePort port, platform::Socket& socket,
                           ReplyReader& reader);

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
