// The debug port: the client port that the trace goes to (base + 0). The
// start-up fills it in with the other ports (state/bridge_state.h names them
// all); the trace reads only this one, so it needs nothing else of the
// bridge's state.
//
// Like every port reference it is an atomic shared pointer that a user loads
// once and uses, and it is never destroyed, so a detached thread that traces
// while the program exits never meets a destroyed global.
#pragma once

#include <atomic>
#include <memory>

#include "net/client_port.h"

extern std::atomic<std::shared_ptr<ClientPort>>& debugPort;  // base + 0
