#include "platform/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/signal_fd.h"

namespace platform {

namespace {

// SIGINT, SIGTERM and SIGHUP: each ends the bridge the same way.
sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A hang-up (the terminal or the session that started the bridge has
  // gone) ends it like a SIGTERM, with the shutdown.
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void blockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A send to a vanished client uses MSG_NOSIGNAL already; this covers the
  // writes to a pseudo-terminal or pipe whose reader has gone.
  signal(SIGPIPE, SIG_IGN);
  // A recording that grows past the process's file-size limit fails its
  // write with EFBIG and ends, as on a full disk, instead of ending the
  // bridge.
  signal(SIGXFSZ, SIG_IGN);
}

int waitForTerminationSignal() {
  sigset_t set = terminationSignals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
  return received;
}

int openTerminationSignalFd() {
  const sigset_t set = terminationSignals();
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int takeTerminationSignal(int fd) {
  signalfd_siginfo info;
  if (read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

const char* terminationSignalNames() { return "SIGINT, SIGTERM or SIGHUP"; }

}  // namespace platform
