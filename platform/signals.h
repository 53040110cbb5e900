// The termination signals for the bridge: SIGINT, SIGTERM and SIGHUP on
// Linux; Ctrl+C, Ctrl+Break, closing the console, logging off and shutting
// down on Windows.
#pragma once

namespace platform {

// Blocks the termination signals in the calling thread and in every thread it
// starts afterwards, so that only waitForTerminationSignal takes them, and
// ignores SIGPIPE and SIGXFSZ. REQUIRES: called on the first thread before any other
// thread starts.
void blockTerminationSignals();

// Waits until a termination signal arrives; returns its number (SIGINT,
// SIGTERM, ...).
int waitForTerminationSignal();

// The termination signals as the usage names them, e.g. "SIGINT, SIGTERM or
// SIGHUP".
const char* terminationSignalNames();

}  // namespace platform
