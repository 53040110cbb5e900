#include "platform/client_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/time_left.h"

namespace platform {

namespace {

std::atomic<bool> interruptFlag{false};
// The handler writes one byte here so that a poll in progress wakes up; the
// read end is part of every waitForInput.
int wakePipe[2] = {-1, -1};

void onInterrupt(int) {
  interruptFlag.store(true);
  const char byte = 1;
  if (wakePipe[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = write(wakePipe[1], &byte, 1);
  }
}

}  // namespace

void installInterruptHandler() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakePipe[0] = wakePipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns with EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool interruptRequested() { return interruptFlag.load(); }

InputReadiness waitForInput(Socket* socket, bool watchStandardInput, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    InputReadiness ready;
    if (interruptFlag.load()) {
      ready.interrupted = true;
      return ready;
    }
    pollfd fds[3];
    int count = 0, socketSlot = -1, inputSlot = -1;
    if (socket != nullptr) {
      socketSlot = count;
      fds[count++] = {socket->fd(), POLLIN, 0};
    }
    if (watchStandardInput) {
      inputSlot = count;
      fds[count++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (wakePipe[0] >= 0) fds[count++] = {wakePipe[0], POLLIN, 0};

    int waitMs = -1;
    if (timeoutMs >= 0) waitMs = remainingMs(deadline);
    const int result = poll(fds, static_cast<nfds_t>(count), waitMs);
    if (result < 0 && errno == EINTR) continue;  // the flag is looked at above
    if (result <= 0) return ready;               // time is up (or poll failed)
    // A hang-up or error counts as readable: the next read reports it.
    const short readable = POLLIN | POLLHUP | POLLERR;
    if (socketSlot >= 0) ready.socket = (fds[socketSlot].revents & readable) != 0;
    if (inputSlot >= 0) ready.standardInput = (fds[inputSlot].revents & readable) != 0;
    // The handler raises the flag before it writes to the pipe, so a wake
    // without either descriptor is an interrupt.
    ready.interrupted = interruptFlag.load();
    return ready;
  }
}

long readStandardInput(void* buffer, size_t n) {
  ssize_t got;
  do {
    got = read(STDIN_FILENO, buffer, n);
  } while (got < 0 && errno == EINTR && !interruptFlag.load());
  return got;
}

void shutdownSending(Socket& socket) { ::shutdown(socket.fd(), SHUT_WR); }

static_assert(sizeof(termios) <= 128, "KeyByKeyInput keeps a struct termios");

KeyByKeyInput::KeyByKeyInput() {
  termios settings{};
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &settings) != 0) return;
  std::memcpy(saved_, &settings, sizeof settings);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

KeyByKeyInput::~KeyByKeyInput() {
  if (!active_) return;
  termios settings{};
  std::memcpy(&settings, saved_, sizeof settings);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

}  // namespace platform
