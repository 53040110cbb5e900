#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {
sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void blockTerminationSignals() {
  sigset_t set = terminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A send to a vanished client uses MSG_NOSIGNAL already; this covers the
  // writes to a pseudo-terminal or pipe whose reader has gone.
  signal(SIGPIPE, SIG_IGN);
}

int waitForTerminationSignal() {
  sigset_t set = terminationSet();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
  return received;
}

bool stdioIsTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
