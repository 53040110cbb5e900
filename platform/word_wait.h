// Sleeping on one word of memory until another thread changes it: the
// system's own wait for a lock-free flag (platform/event.cpp).
#pragma once

#include <time.h>

#include <atomic>

namespace platform {

// Sleeps while word still holds expected, at most `left` when it is given;
// any change of the word, a wake-up or a spurious return ends it early, so
// the caller looks at the word again.
void sleepOnWord(std::atomic<int>& word, int expected, const timespec* left);

// Wakes every thread asleep on word. word only names the address: it may
// have been destroyed already.
void wakeWordSleepers(std::atomic<int>& word);

}  // namespace platform
