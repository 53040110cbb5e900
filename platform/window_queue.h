// The window's message queue, the one part of the window that every thread
// shares (terminal.h's postMessage and postQuitMessage). The window's thread
// takes the messages; a platform::Wakeup wakes it from its poll.
#pragma once

#include <vector>

#include "platform/terminal.h"
#include "platform/wakeup.h"

namespace platform::window {

// Makes the window's wake-up (once; it lasts as long as the process). False
// when it cannot be made.
bool openWakeup();
// What the window's thread polls for beside its input; signalled while
// messages wait. Only after openWakeup.
Wakeup& wakeup();

// From now on postMessage queues, and onWindowThread is true on the caller.
void markOpen();
// Ends the queue's life: later postMessage calls return false. Returns the
// Posted messages never taken; *wasOpen says whether markOpen came before.
std::vector<WindowMessage> closeQueue(bool* wasOpen);

// Queues a message of any type, whether or not the window is open.
void push(const WindowMessage& message);
// Takes the oldest message; false when none waits.
bool take(WindowMessage* message);

}  // namespace platform::window
