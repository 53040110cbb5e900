// The termination signals (SIGINT, SIGTERM and SIGHUP) for the bridge, and
// whether standard input and output are a terminal.
#pragma once

#include <signal.h>

namespace platform {

// SIGINT, SIGTERM and SIGHUP: each ends the bridge the same way.
sigset_t terminationSignals();

// Blocks the termination signals in the calling thread and in every thread it
// starts afterwards, so that only waitForTerminationSignal takes them, and
// ignores SIGPIPE and SIGXFSZ. REQUIRES: called on the first thread before any other
// thread starts.
void blockTerminationSignals();

// Waits until a termination signal arrives; returns the signal number.
int waitForTerminationSignal();

// The window's way to take them: a descriptor that polls readable while a
// termination signal is pending (non-blocking, closed on exec; -1 on
// failure), and the next one taken from it (0 when none is pending).
int openTerminationSignalFd();
int takeTerminationSignal(int fd);

}  // namespace platform
