#include "platform/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the kernel waits on the word itself");

int* wordOf(std::atomic<int>& word) { return reinterpret_cast<int*>(&word); }

}  // namespace

void sleepOnWord(std::atomic<int>& word, int expected, const timespec* left) {
  syscall(SYS_futex, wordOf(word), FUTEX_WAIT_PRIVATE, expected, left, nullptr, 0);
}

void wakeWordSleepers(std::atomic<int>& word) {
  syscall(SYS_futex, wordOf(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform
