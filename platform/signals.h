// SIGINT and SIGTERM for the headless bridge, and whether standard input and
// output are a terminal.
#pragma once

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards, so that only waitForTerminationSignal takes them, and
// ignores SIGPIPE. REQUIRES: called on the first thread before any other
// thread starts.
void blockTerminationSignals();

// Waits until SIGINT or SIGTERM arrives; returns the signal number.
int waitForTerminationSignal();

// True when standard input and standard output are both a terminal.
bool stdioIsTerminal();

}  // namespace platform
