#include "platform/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

#include "platform/time_left.h"

namespace platform {

namespace {

// The states of the word.
constexpr int CLEAR = 0;
constexpr int SET = 1;
constexpr int CLEAR_WITH_SLEEPERS = 2;  // clear, and a waiter may be asleep on it

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the kernel waits on the word itself");

int* wordOf(std::atomic<int>& state) { return reinterpret_cast<int*>(&state); }

// Sleeps while the word still holds CLEAR_WITH_SLEEPERS, at most `left` when
// it is given; any change of the word, a wake-up or a signal ends it.
void sleepOnWord(std::atomic<int>& state, const timespec* left) {
  syscall(SYS_futex, wordOf(state), FUTEX_WAIT_PRIVATE, CLEAR_WITH_SLEEPERS, left, nullptr, 0);
}

void wakeSleepers(std::atomic<int>& state) {
  syscall(SYS_futex, wordOf(state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

Event::Event(std::string name) : name_(std::move(name)) {}

void Event::set() {
  // The exchange is the last touch of the event's memory: a waiter that
  // returns may destroy the event at once, and the wake-up after it only
  // names the address. Every sleeper is woken: one takes the flag, the
  // others mark the word again and sleep on.
  if (state_.exchange(SET) == CLEAR_WITH_SLEEPERS) wakeSleepers(state_);
}

bool Event::take(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    int seen = state_.load();
    if (seen == SET) {
      if (state_.compare_exchange_weak(seen, CLEAR)) return true;
      continue;
    }
    if (seen == CLEAR && !state_.compare_exchange_weak(seen, CLEAR_WITH_SLEEPERS)) continue;
    if (ms < 0) {
      sleepOnWord(state_, nullptr);
      continue;
    }
    const timespec left = remainingTimespec(deadline);
    // The mark stays: a later set() only wakes nobody.
    if (left.tv_sec == 0 && left.tv_nsec == 0) return false;
    sleepOnWord(state_, &left);
  }
}

void Event::wait() { take(-1); }

bool Event::waitFor(int ms) { return take(ms); }

}  // namespace platform
