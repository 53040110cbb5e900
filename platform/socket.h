// TCP sockets.
//
// A Socket owns one descriptor and closes it once, at destruction. Shared
// ownership keeps the number from being reused under a thread that still
// holds it: closing a connection is shutdownBoth(), which wakes a blocked
// accept or recv, and the descriptor goes when the last holder lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sys_error.h"
#include "platform/wakeup.h"

namespace platform {

class Socket {
 public:
  explicit Socket(int fd);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  // Ends the connection both ways and wakes a blocked accept, recv or send.
  // Idempotent; any thread.
  void shutdownBoth();

  // What a system's form keeps beside the descriptor (Windows: the
  // shutdown that its waits look at); none on Linux. Opaque outside
  // platform/.
  struct SystemState;
  SystemState* systemState() const { return system_.get(); }

 private:
  const int fd_;
  const std::unique_ptr<SystemState> system_;
};

// The socket library's registration count. Each client port registers once
// and releases once; the release of the last registration leaves no socket of
// the bridge open (the ports close their own sockets).
SysResult registerSocketLibrary();
void releaseSocketLibrary();
int socketRegistrationsForTest();

// The local address that listening sockets bind to: an IPv4 or IPv6
// address ("::" is every address of both families); empty means every local
// IPv4 address. Set at start-up from --bind.
void setListenAddress(const std::string& address);

// Whether text is a numeric IPv4 or IPv6 address (no name, no brackets).
bool isNumericAddress(const std::string& text);

// A new TCP stream socket of the listen address's family (IPv6 for an IPv6
// listen address, else IPv4).
std::shared_ptr<Socket> createTcpSocket(int* error);
// Sets SO_REUSEADDR (so that a restart binds at once) and binds to the port on
// the listen address. Port 0 takes a free port (see localPort). A listen
// address that is no numeric address fails with EADDRNOTAVAIL.
SysResult bindToPort(Socket& socket, int port);
// The local port number the socket is bound to; 0 when it is not bound.
int localPort(Socket& socket);
// Listens; the socket no longer blocks in accept (see acceptConnection).
SysResult listenOn(Socket& socket, int backlog);
// One accept that does not wait: nullptr and *error = EAGAIN when no
// connection is waiting (it may have gone between the poll and the accept),
// nullptr and another *error on failure. The new client's socket blocks in
// recv; TCP_NODELAY, keepalive and the user time-out are set on it (see
// socket.cpp).
// With peer, *peer is set to the client's address and port ("127.0.0.1:5123",
// "[::1]:5123").
std::shared_ptr<Socket> acceptConnection(Socket& listener, int* error, std::string* peer = nullptr);

// One blocking recv (EINTR is retried): the count, 0 when the peer closed
// or the socket was shut down, -1 on failure.
long receiveSome(Socket& socket, void* buffer, size_t n);
// One send with MSG_NOSIGNAL: a vanished peer fails quietly. Returns what
// send returned.
long sendOnce(Socket& socket, const void* bytes, size_t n);
// Whether a send goes on the wire at once, or may wait in the kernel for
// the next send (MSG_MORE) so that a run of small sends becomes one segment
// and one wake-up of the peer. A run of the latter ends with a send of the
// former or with pushHeldSends.
enum class SendMode { Now, MoreFollows };
// One send that takes only what the socket's buffer has room for: the count
// taken (0 when the buffer is full), or -1 and *error when the connection
// failed. Never waits.
long sendWithoutWaiting(Socket& socket, const void* bytes, size_t n, int* error,
                        SendMode mode = SendMode::Now);
// Puts on the wire what sends of SendMode::MoreFollows left in the kernel.
void pushHeldSends(Socket& socket);

struct SocketEvents {
  bool acceptable = false;  // a connection waits on the listener
  bool writable = false;    // the writer takes more bytes, or has failed
  bool woken = false;       // the wake-up was signalled (and is now reset)
};
// Waits at most timeoutMs (negative: without limit) for any of: a connection
// on listener, room on writer, the wake-up. Null sockets are not watched.
SocketEvents waitForSocketEvents(Wakeup& wakeup, Socket* listener, Socket* writer, int timeoutMs);

// A client connection (tests, the client tool): host is an IPv4 or IPv6
// address or a name of either family, whose addresses are tried in turn;
// TCP_NODELAY is set. nullptr and *error (the errno of the last attempt) on
// failure; when the name could not be looked up, *error is EHOSTUNREACH and
// *lookupError (when given) the resolver's reason. receiveBufferBytes, when
// not 0, is how much the kernel holds for us unread (SO_RCVBUF): a small one
// stands for a reader that falls behind soon.
std::shared_ptr<Socket> connectTcp(const std::string& host, int port, int* error,
                                   std::string* lookupError = nullptr, int receiveBufferBytes = 0);
// Waits at most timeoutMs for input; true when readable (data or close).
bool waitReadable(Socket& socket, int timeoutMs);

}  // namespace platform
