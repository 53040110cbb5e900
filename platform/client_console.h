// What the command-line client needs of the system beyond sockets: Ctrl+C
// as a flag that also ends a wait, a wait on a socket and standard input
// together, reads of standard input, and whether standard error is a
// terminal (for the progress bar).
//
// The client runs on one thread; the interrupt flag is the only state that a
// signal handler touches.
#pragma once

#include <cstddef>

#include "platform/socket.h"

namespace platform {

// From now on SIGINT and SIGTERM do not end the process: they set the
// interrupt flag and end a waitForInput in progress. SIGPIPE is ignored, so
// a closed standard output fails a write instead of killing the client.
// REQUIRES: called once, before the first waitForInput.
void installInterruptHandler();
// True once SIGINT or SIGTERM has arrived since installInterruptHandler.
bool interruptRequested();

struct InputReadiness {
  bool socket = false;         // data or a close can be read from the socket
  bool standardInput = false;  // data or end of file on standard input
  bool interrupted = false;    // the interrupt flag is raised
};
// Waits at most timeoutMs (negative: without limit) until the socket (when
// not null) or standard input (when watchStandardInput) is readable, or an
// interrupt is requested. All false: the time ran out.
InputReadiness waitForInput(Socket* socket, bool watchStandardInput, int timeoutMs);

// One read of standard input: the count, 0 at end of file, -1 on failure.
long readStandardInput(void* buffer, size_t n);

// Ends our sending direction of a connection; the peer then reads end of
// file while we can still receive.
void shutdownSending(Socket& socket);

// Standard input, when it is a terminal, as a line editor of our own needs
// it: each key as it is typed, not echoed by the terminal; Ctrl+C and the
// other signal keys keep working. The terminal's own settings come back
// when the object goes (and so after Ctrl+C, which ends the client through
// its normal path). active() is false when standard input is no terminal
// or its settings could not be changed; nothing is changed then.
class KeyByKeyInput {
 public:
  KeyByKeyInput();
  ~KeyByKeyInput();
  KeyByKeyInput(const KeyByKeyInput&) = delete;
  KeyByKeyInput& operator=(const KeyByKeyInput&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  unsigned char saved_[128];  // the terminal's settings (a struct termios)
};

}  // namespace platform
