// Linux only: the window's way to take the termination signals of
// platform/signals.h inside its poll.
#pragma once

namespace platform {

// A descriptor that polls readable while a termination signal is pending
// (non-blocking, closed on exec; -1 on failure), and the next one taken
// from it (0 when none is pending).
int openTerminationSignalFd();
int takeTerminationSignal(int fd);

}  // namespace platform
