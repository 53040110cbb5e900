// Test hook: which system call a thread of this process is blocked in, read
// from /proc/self/task. Lets a test wait until a thread really sits in a
// blocking accept or recv before it checks that a close wakes it.
#pragma once

#include <string>

namespace platform {

enum class BlockingCall { Accept, Receive, Send, Poll };

// True when a thread named name (as startThread named it, cut to 15
// characters) is blocked in call right now. False when there is no such
// thread or /proc does not tell.
bool threadBlockedInForTest(const std::string& name, BlockingCall call);

// True while a thread of this process is named name.
bool threadExistsForTest(const std::string& name);

}  // namespace platform
