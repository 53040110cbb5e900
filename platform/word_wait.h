// Sleeping on one word of memory until another thread changes it: the
// system's own wait for a lock-free flag (platform/event.cpp).
#pragma once

#include <atomic>
#include <ctime>

namespace platform {

// Sleeps while word still holds expected, at most `left` when it is given;
// any change of the word, a wake-up or a spurious return ends it early, so
// the caller looks at the word again.
void sleepOnWord(std::atomic<int>& word, int expected, const std::timespec* left);

// Wakes every thread asleep on word. word only names the address: it may
// have been destroyed already.
void wakeWordSleepers(std::atomic<int>& word);

}  // namespace platform
