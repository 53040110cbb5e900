// A debug client that the bridge's console serves. Right after the bridge
// restarts ("EXIT"), a connection can still reach the old debug port, which
// takes it into its backlog and then resets it when it closes; only the
// console's echo shows that the new bridge has the client.
#pragma once

#include <chrono>
#include <memory>

#include "testbed/loopback_client.h"

namespace testing_support {

// Connects to the debug port and sends a bare line feed until the trace of
// that empty line comes back on one connection (a fresh connection for each
// try), then forgets what it received. Null when none is served within bound.
std::unique_ptr<LoopbackClient> connectServedConsole(
    int debugPort, std::chrono::milliseconds bound = std::chrono::seconds(15));

}  // namespace testing_support
