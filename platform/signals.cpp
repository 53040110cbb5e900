#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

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

void blockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A send to a vanished client uses MSG_NOSIGNAL already; this covers the
  // writes to a pseudo-terminal or pipe whose reader has gone.
  signal(SIGPIPE, SIG_IGN);
}

int waitForTerminationSignal() {
  sigset_t set = terminationSignals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
  return received;
}

bool stdioIsTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
