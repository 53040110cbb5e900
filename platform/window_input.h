// The window's input: keys and clicks (which drive the menu bar and the
// modal boxes), terminal resizes, the termination signals and the wait for
// the next message. The window's thread only.
#pragma once

#include "platform/terminal.h"

namespace platform::window {

// Starts taking SIGWINCH and the termination signals as descriptors to poll.
// Before newterm, which then leaves SIGWINCH to us. False on failure.
bool openInput();
void closeInput();

// Closes the menu bar's open pop-up (with a Paint), if any.
void closeMenu();

// Waits until a message is queued (true, *message taken off the queue) or
// the top modal box has been dismissed (false).
bool nextMessage(WindowMessage* message);

}  // namespace platform::window
