#include "platform/word_wait.h"

#include <windows.h>

namespace platform {

void sleepOnWord(std::atomic<int>& word, int expected, const timespec* left) {
  DWORD ms = INFINITE;
  if (left != nullptr) {
    // Rounded up to the wait's unit, as every wait is (platform/time_left.h).
    const long long nanoseconds = static_cast<long long>(left->tv_sec) * 1000000000 + left->tv_nsec;
    ms = static_cast<DWORD>((nanoseconds + 999999) / 1000000);
  }
  WaitOnAddress(&word, &expected, sizeof expected, ms);
}

void wakeWordSleepers(std::atomic<int>& word) { WakeByAddressAll(&word); }

}  // namespace platform
