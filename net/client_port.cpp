#include "net/client_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "net/trace.h"
#include "platform/error_box.h"
#include "platform/sys_error.h"
#include "platform/thread.h"
#include "recorder/recording_tap.h"

// A whole frame dump (34648 bytes and its framing) fits several times over.
constexpr size_t BACKLOG_LIMIT = 256 * 1024;

// How often a port that cannot listen is set up again.
constexpr int LISTEN_RETRY_MS = 1000;

constexpr int LISTEN_BACKLOG = 4;

namespace {

using Clock = std::chrono::steady_clock;

// Bytes already taken are cut off the front of the backlog once this many
// have gathered, so that a long backlog is not moved for every write.
constexpr size_t BACKLOG_COMPACT_AT = 64 * 1024;
// Sends in a row that may leave their bytes in the kernel for the next
// (sendBufferMoreFollows): a sender that keeps finding more still has its
// client served every this many pieces.
constexpr int MAX_SENDS_HELD = 16;

// The step's text as it has always been, then what failed:
// "Binding socket failed. Error: 98 (port 5001: Address already in use)".
std::string failureText(const char* step, int error, int portNumber) {
  return platform::sysErrorText(step, error) + " (port " + std::to_string(portNumber) + ": " +
         platform::errorReason(error) + ")";
}

struct SetUpFailure {
  const char* step = nullptr;  // null: the port listens
  int error = 0;
};

// Makes, binds and listens; on success the socket becomes the port's
// listening socket, unless the port has closed meanwhile.
SetUpFailure setUpListening(ClientPort* port) {
  int error = 0;
  auto socket = platform::createTcpSocket(&error);
  if (!socket) return {"Allocating socket failed", error};
  const platform::SysResult bound = platform::bindToPort(*socket, port->portNumber);
  if (!bound.ok) return {"Binding socket failed", bound.error};  // closed as it goes
  const platform::SysResult listening = platform::listenOn(*socket, LISTEN_BACKLOG);
  if (!listening.ok) return {"Listening to the client failed", listening.error};
  platform::MutexLock hold(port->lock);
  if (!port->closing && !port->refusing) port->listenSocket.store(std::move(socket));
  return {};
}

size_t pendingBytes(ClientPort* port) REQUIRES(port->lock) {
  return port->backlog.size() - port->backlogStart;
}

// Ends the connection if it is still the current one: `connected` goes
// with the socket, under the lock, so the IO thread never takes the next
// client before this one is gone. The socket is shut down in any case (a
// second shutdown does nothing), which ends its server thread's receive.
// How a connection ended, for a recording's client events.
enum class ConnectionEnd : uint8_t { ClientLeft, Vanished, Stalled, TooFarBehind };

void recordEnd(ClientPort* port, ConnectionEnd end) REQUIRES(port->lock) {
  using recording::ClientEventKind;
  switch (end) {
    case ConnectionEnd::ClientLeft:
      recordClientEvent(ClientEventKind::Departure, port->portNumber, port->peer,
                        "closed by the client");
      break;
    case ConnectionEnd::Vanished:
      recordClientEvent(ClientEventKind::Drop, port->portNumber, port->peer, "vanished");
      break;
    case ConnectionEnd::Stalled:
      recordClientEvent(ClientEventKind::Drop, port->portNumber, port->peer, "stalled");
      break;
    case ConnectionEnd::TooFarBehind:
      recordClientEvent(ClientEventKind::Drop, port->portNumber, port->peer, "too far behind");
      break;
  }
}

void endConnectionLocked(ClientPort* port, const std::shared_ptr<platform::Socket>& expected,
                         ConnectionEnd end) REQUIRES(port->lock) {
  if (expected && port->clientSocket.load() == expected) {
    if (recordingOn()) recordEnd(port, end);
    port->clientSocket.store(nullptr);
    port->connected = false;
    port->backlog.clear();
    port->backlogStart = 0;
  }
  if (expected) expected->shutdownBoth();
}

void endConnection(ClientPort* port, const std::shared_ptr<platform::Socket>& expected,
                   ConnectionEnd end) {
  {
    platform::MutexLock hold(port->lock);
    endConnectionLocked(port, expected, end);
  }
  port->ioWakeup.signal();  // back to accepting
}

// Writes what the client's socket takes of its backlog; drops a client
// whose connection failed or that has taken nothing for STALL_LIMIT_MS.
void writeBacklog(ClientPort* port, const std::shared_ptr<platform::Socket>& client) {
  platform::MutexLock hold(port->lock);
  if (port->clientSocket.load() != client || pendingBytes(port) == 0) return;
  int error = 0;
  const long sent = platform::sendWithoutWaiting(*client, port->backlog.data() + port->backlogStart,
                                                 pendingBytes(port), &error);
  if (sent < 0) {
    endConnectionLocked(port, client, ConnectionEnd::Vanished);
    return;
  }
  const auto now = Clock::now();
  if (sent > 0) {
    port->backlogStart += static_cast<size_t>(sent);
    port->lastProgress = now;
    if (pendingBytes(port) == 0) {
      port->backlog.clear();
      port->backlogStart = 0;
    } else if (port->backlogStart >= BACKLOG_COMPACT_AT) {
      port->backlog.erase(port->backlog.begin(),
                          port->backlog.begin() + static_cast<long>(port->backlogStart));
      port->backlogStart = 0;
    }
  } else if (now - port->lastProgress >= std::chrono::milliseconds(STALL_LIMIT_MS)) {
    endConnectionLocked(port, client, ConnectionEnd::Stalled);  // a client that reads nothing
  }
}

// Reports an accept failure once per run of failures, so that a lasting
// one (no descriptors left) neither floods the log nor spins.
struct AcceptFailures {
  bool reported = false;
  Clock::time_point pausedUntil{};
};

void takeClient(ClientPort* port, platform::Socket& listener, AcceptFailures& failures) {
  int error = 0;
  std::string peer;
  auto client = platform::acceptConnection(listener, &error, &peer);
  if (!client) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED) return;
    if (port->closing || port->refusing) return;  // the port stopped listening
    if (!failures.reported) {
      platform::reportError(
          failureText("Accepting connection with client failed", error, port->portNumber));
      failures.reported = true;
    }
    failures.pausedUntil = Clock::now() + std::chrono::milliseconds(LISTEN_RETRY_MS);
    return;
  }
  failures.reported = false;
  platform::MutexLock hold(port->lock);
  if (port->closing || port->refusing) {
    client->shutdownBoth();
    return;
  }
  port->backlog.clear();
  port->backlogStart = 0;
  port->sendsHeld = 0;
  port->clientSocket.store(std::move(client));
  port->connected = true;
  port->peer = std::move(peer);
  if (recordingOn()) {
    recordClientEvent(recording::ClientEventKind::Connect, port->portNumber, port->peer, "");
  }
  port->clientChanged.notifyAll();
}

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  // Rounded up: a wait that ends a little early would only wake again.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// Announces, once, that a port which could not be set up listens now: on
// the debug console and, headless, on standard error.
void announceListening(int portNumber) {
  const std::string text = "Port " + std::to_string(portNumber) + " is listening now";
  traceString((text + "\r\n").c_str());
  platform::reportNotice(text);
}

// The port's IO thread: sets the port up until it listens, takes a client
// whenever none is connected, and writes out the client's backlog. Sleeps
// in one poll until one of those has something to do, the retry time
// comes, or the wake-up is signalled. Holds a reference to the port for as
// long as it runs.
void ioThread(void* arg) {
  std::shared_ptr<ClientPort> port(std::move(*static_cast<std::shared_ptr<ClientPort>*>(arg)));
  delete static_cast<std::shared_ptr<ClientPort>*>(arg);

  auto nextSetUp = Clock::now() + std::chrono::milliseconds(LISTEN_RETRY_MS);
  AcceptFailures acceptFailures;
  while (!port->closing) {
    auto now = Clock::now();
    auto listener = port->listenSocket.load();
    if (!listener && !port->refusing && now >= nextSetUp) {
      // Reported at the first try (in openClientPort); quiet from then on.
      if (setUpListening(port.get()).step == nullptr) {
        if (!port->closing) announceListening(port->portNumber);
      } else {
        nextSetUp = now + std::chrono::milliseconds(LISTEN_RETRY_MS);
      }
      continue;
    }

    const auto client = port->clientSocket.load();
    bool writing = false;
    int timeoutMs = -1;
    if (!listener && !port->refusing) timeoutMs = millisecondsUntil(nextSetUp, now);
    if (client) {
      platform::MutexLock hold(port->lock);
      writing = port->clientSocket.load() == client && pendingBytes(port.get()) > 0;
      if (writing) {
        const int stall =
            millisecondsUntil(port->lastProgress + std::chrono::milliseconds(STALL_LIMIT_MS), now);
        timeoutMs = timeoutMs < 0 ? stall : std::min(timeoutMs, stall);
      }
    }
    const bool accepting = listener && !client && now >= acceptFailures.pausedUntil;
    if (listener && !client && !accepting) {
      const int pause = millisecondsUntil(acceptFailures.pausedUntil, now);
      timeoutMs = timeoutMs < 0 ? pause : std::min(timeoutMs, pause);
    }

    const platform::SocketEvents events =
        platform::waitForSocketEvents(port->ioWakeup, accepting ? listener.get() : nullptr,
                                      writing ? client.get() : nullptr, timeoutMs);
    if (port->closing) break;
    // Also without POLLOUT: the stall limit is checked on the time-out.
    if (writing) writeBacklog(port.get(), client);
    if (events.acceptable) takeClient(port.get(), *listener, acceptFailures);
  }
}

// expected: the connection the bytes are for (null: whoever is connected).
bool sendBytes(ClientPort* port, const void* bytes, size_t length,
               const std::shared_ptr<platform::Socket>& expected = nullptr,
               platform::SendMode mode = platform::SendMode::Now) {
  if (port == nullptr || !port->connected) return false;
  platform::MutexLock hold(port->lock);
  const auto socket = port->clientSocket.load();
  if (!socket || (expected && socket != expected)) return false;
  if (length == 0) return true;

  const auto* data = static_cast<const uint8_t*>(bytes);
  const size_t pending = pendingBytes(port);
  size_t taken = 0;
  if (pending == 0) {
    const bool holdBack =
        mode == platform::SendMode::MoreFollows && port->sendsHeld < MAX_SENDS_HELD;
    port->sendsHeld = holdBack ? port->sendsHeld + 1 : 0;
    int error = 0;
    const long sent = platform::sendWithoutWaiting(
        *socket, data, length, &error,
        holdBack ? platform::SendMode::MoreFollows : platform::SendMode::Now);
    // A failed connection is found by its receive; the bytes go nowhere.
    if (sent < 0) return true;
    taken = static_cast<size_t>(sent);
    if (taken == length) return true;
  }
  const size_t rest = length - taken;
  if (pending + rest > BACKLOG_LIMIT) {
    endConnectionLocked(port, socket, ConnectionEnd::TooFarBehind);  // as if it had gone
    port->ioWakeup.signal();
    return true;
  }
  if (pending == 0) {
    port->lastProgress = Clock::now();
    port->ioWakeup.signal();  // the IO thread now writes as the client reads
  }
  port->backlog.insert(port->backlog.end(), data + taken, data + length);
  return true;
}

}  // namespace

std::shared_ptr<ClientPort> openClientPort(int portNumber) {
  auto port = std::make_shared<ClientPort>();
  port->portNumber = portNumber;
  const platform::SysResult registered = platform::registerSocketLibrary();
  if (!registered.ok) {
    platform::reportError(platform::sysErrorText("WSAStartup failed", registered.error));
  }
  // The first set-up runs here, on the caller's thread, so that its failure
  // is reported (and, in the window, acknowledged) before the bridge goes
  // on; the IO thread tries again quietly.
  const SetUpFailure failure = setUpListening(port.get());
  if (failure.step != nullptr) {
    platform::reportError(failureText(failure.step, failure.error, portNumber));
  }

  auto* threadArg = new std::shared_ptr<ClientPort>(port);
  const std::string name = "accept " + std::to_string(portNumber);
  if (!platform::startThread(name.c_str(), ioThread, threadArg)) {
    delete threadArg;
    platform::reportError("Unable to create the tcpip accept thread");
  }
  return port;
}

int listeningPortNumber(ClientPort* port) {
  if (port == nullptr) return 0;
  const auto listener = port->listenSocket.load();
  return listener ? platform::localPort(*listener) : 0;
}

std::shared_ptr<platform::Socket> waitForClient(ClientPort* port) {
  if (port == nullptr) return nullptr;
  platform::MutexLock hold(port->lock);
  while (!port->closing && !port->clientSocket.load()) port->clientChanged.wait(port->lock);
  if (port->closing) return nullptr;
  return port->clientSocket.load();
}

int receiveFrom(ClientPort* port, const std::shared_ptr<platform::Socket>& connection,
                uint8_t** out) {
  if (port == nullptr || !connection || port->clientSocket.load() != connection) return -1;
  *out = port->receiveBuffer;
  std::memset(port->receiveBuffer, 0, sizeof port->receiveBuffer);
  const long got = platform::receiveSome(*connection, port->receiveBuffer, RECEIVE_BUFFER_SIZE);
  if (got <= 0) {
    endConnection(port, connection, got == 0 ? ConnectionEnd::ClientLeft : ConnectionEnd::Vanished);
    return -1;
  }
  // The length is one past the last non-zero byte of the whole buffer, not
  // the count received: trailing zero bytes are dropped. What lies past the
  // received bytes is zero.
  for (int i = static_cast<int>(got); i > 0; --i) {
    if (port->receiveBuffer[i - 1] != 0) return i;
  }
  return 0;
}

int receive(ClientPort* port, uint8_t** out) {
  if (port == nullptr || !port->connected) return -1;
  return receiveFrom(port, port->clientSocket.load(), out);
}

bool sendString(ClientPort* port, const char* text) {
  return sendBytes(port, text, std::strlen(text));
}

bool sendBuffer(ClientPort* port, const void* bytes, int length) {
  return sendBytes(port, bytes, length > 0 ? static_cast<size_t>(length) : 0);
}

bool sendBufferTo(ClientPort* port, const std::shared_ptr<platform::Socket>& connection,
                  const void* bytes, int length) {
  if (!connection) return false;
  return sendBytes(port, bytes, length > 0 ? static_cast<size_t>(length) : 0, connection);
}

bool sendBufferMoreFollows(ClientPort* port, const std::shared_ptr<platform::Socket>& connection,
                           const void* bytes, int length) {
  return sendBytes(port, bytes, length > 0 ? static_cast<size_t>(length) : 0, connection,
                   platform::SendMode::MoreFollows);
}

void pushHeldSends(ClientPort* port) {
  if (port == nullptr) return;
  platform::MutexLock hold(port->lock);
  const auto socket = port->clientSocket.load();
  if (socket && port->sendsHeld > 0) platform::pushHeldSends(*socket);
  port->sendsHeld = 0;
}

void stopTakingClients(ClientPort* port) {
  if (port == nullptr) return;
  std::shared_ptr<platform::Socket> listener;
  {
    platform::MutexLock hold(port->lock);
    if (port->refusing.exchange(true)) return;
    listener = port->listenSocket.exchange(nullptr);
  }
  // The IO thread then waits for its client's backlog or the close only.
  port->ioWakeup.signal();
  if (listener) listener->shutdownBoth();
}

void closeClientPort(ClientPort* port) {
  if (port == nullptr) return;
  std::shared_ptr<platform::Socket> client, listener;
  {
    platform::MutexLock hold(port->lock);
    if (port->closing.exchange(true)) return;
    client = port->clientSocket.exchange(nullptr);
    if (client && recordingOn()) {
      recordClientEvent(recording::ClientEventKind::Departure, port->portNumber, port->peer,
                        "the bridge closed the port");
    }
    port->connected = false;
    port->backlog.clear();
    port->backlogStart = 0;
    listener = port->listenSocket.exchange(nullptr);
    port->clientChanged.notifyAll();
  }
  port->ioWakeup.signal();
  if (client) client->shutdownBoth();
  // Shutting the listening socket down frees the port number at once; the
  // descriptor goes with its last holder.
  if (listener) listener->shutdownBoth();
  platform::releaseSocketLibrary();
}
