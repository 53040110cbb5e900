#include "net/client_port.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error_box.h"
#include "platform/sys_error.h"
#include "platform/thread.h"

namespace {

void reportFailure(const char* step, int error) {
  platform::reportError(platform::sysErrorText(step, error));
}

// Ends the current connection, if any: `connected` goes first (so nobody
// who sees it true meets a missing socket), then whoever swaps the socket
// out shuts it down. The swap makes that happen once per socket.
void endConnection(ClientPort* port, const std::shared_ptr<platform::Socket>& expected) {
  port->connected = false;
  std::shared_ptr<platform::Socket> current = expected;
  if (port->clientSocket.compare_exchange_strong(current, nullptr) && current) {
    current->shutdownBoth();
  }
}

void endAnyConnection(ClientPort* port) {
  port->connected = false;
  if (auto socket = port->clientSocket.exchange(nullptr)) socket->shutdownBoth();
}

// Takes a client whenever none is connected, until the port closes. Holds a
// reference to the port for as long as it runs.
void acceptThread(void* arg) {
  std::shared_ptr<ClientPort> port(std::move(*static_cast<std::shared_ptr<ClientPort>*>(arg)));
  delete static_cast<std::shared_ptr<ClientPort>*>(arg);

  while (!port->closing) {
    port->closingEvent.waitFor(ACCEPT_POLL_MS);
    if (port->closing) break;
    if (port->connected) continue;
    if (acceptClient(port.get())) port->connected = true;
    // A close that came while accept was blocked has already ended the
    // connection it could see; the client taken just now is ended here.
    if (port->closing) endAnyConnection(port.get());
  }
}

bool sendBytes(ClientPort* port, const void* bytes, size_t length) {
  if (port == nullptr || !port->connected) return false;
  auto socket = port->clientSocket.load();
  if (!socket) return false;
  // What send reports is not looked at: a client that has gone is found by
  // the next receive.
  if (length > 0) platform::sendOnce(*socket, bytes, length);
  return true;
}

}  // namespace

std::shared_ptr<ClientPort> openClientPort(int portNumber) {
  auto port = std::make_shared<ClientPort>();
  port->portNumber = portNumber;
  startListening(port.get());

  auto* threadArg = new std::shared_ptr<ClientPort>(port);
  const std::string name = "accept " + std::to_string(portNumber);
  if (!platform::startThread(name.c_str(), acceptThread, threadArg)) {
    delete threadArg;
    platform::reportError("Unable to create the tcpip accept thread");
  }
  return port;
}

bool startListening(ClientPort* port) {
  const platform::SysResult registered = platform::registerSocketLibrary();
  if (!registered.ok) {
    reportFailure("WSAStartup failed", registered.error);
    return false;
  }
  int error = 0;
  auto socket = platform::createTcpSocket(&error);
  if (!socket) {
    reportFailure("Allocating socket failed", error);
    return false;
  }
  const platform::SysResult bound = platform::bindToPort(*socket, port->portNumber);
  if (!bound.ok) {
    reportFailure("Binding socket failed", bound.error);
    return false;  // the socket is closed as it goes out of scope
  }
  const platform::SysResult listening = platform::listenOn(*socket, LISTEN_BACKLOG);
  if (!listening.ok) {
    reportFailure("Listening to the client failed", listening.error);
    return false;
  }
  port->listenSocket = std::move(socket);
  return true;
}

bool acceptClient(ClientPort* port) {
  int error = EBADF;  // a port whose set-up failed has nothing to accept on
  std::shared_ptr<platform::Socket> client;
  if (port->listenSocket) client = platform::acceptConnection(*port->listenSocket, &error);
  if (!client) {
    // An accept that the port's own close ended is no failure to report.
    if (!port->closing) reportFailure("Accepting connection with client failed", error);
    return false;
  }
  port->clientSocket.store(std::move(client));
  return true;
}

int receive(ClientPort* port, uint8_t** out) {
  if (port == nullptr || !port->connected) return -1;
  auto socket = port->clientSocket.load();
  if (!socket) return -1;
  *out = port->receiveBuffer;
  std::memset(port->receiveBuffer, 0, sizeof port->receiveBuffer);
  const long got = platform::receiveSome(*socket, port->receiveBuffer, RECEIVE_BUFFER_SIZE);
  if (got <= 0) {
    endConnection(port, socket);
    return -1;
  }
  // The length is one past the last non-zero byte of the whole buffer, not
  // the count received: trailing zero bytes are dropped.
  for (int i = RECEIVE_BUFFER_SIZE; i > 0; --i) {
    if (port->receiveBuffer[i - 1] != 0) return i;
  }
  return 0;
}

bool sendString(ClientPort* port, const char* text) {
  return sendBytes(port, text, std::strlen(text));
}

bool sendBuffer(ClientPort* port, const void* bytes, int length) {
  return sendBytes(port, bytes, length > 0 ? static_cast<size_t>(length) : 0);
}

void closeClientPort(ClientPort* port) {
  if (port == nullptr || port->closing.exchange(true)) return;
  port->closingEvent.set();
  endAnyConnection(port);
  // Shutting the listening socket down ends a blocked accept and frees the
  // port number; the descriptor goes with the port.
  if (port->listenSocket) port->listenSocket->shutdownBoth();
  platform::releaseSocketLibrary();
}
