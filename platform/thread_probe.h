// Test hook: whether a named thread of this process sits in one of the
// platform's blocking calls right now. Lets a test wait until a thread really
// waits in accept, recv, send or poll before it checks that a close or a
// wake-up ends the wait.
#pragma once

#include <string>

#include "platform/blocking_call.h"

namespace platform {

// True when a thread named name (as startThread named it, cut to 15
// characters) has marked call and the system shows it asleep. False when
// there is no such thread or /proc does not tell.
bool threadBlockedInForTest(const std::string& name, BlockingCall call);

// True while a thread of this process is named name.
bool threadExistsForTest(const std::string& name);

}  // namespace platform
