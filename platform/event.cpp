#include "platform/event.h"

#include <time.h>

#include <chrono>

#include "platform/time_left.h"
#include "platform/word_wait.h"

namespace platform {

namespace {

// The states of the word.
constexpr int CLEAR = 0;
constexpr int SET = 1;
constexpr int CLEAR_WITH_SLEEPERS = 2;  // clear, and a waiter may be asleep on it

}  // namespace

Event::Event(std::string name) : name_(std::move(name)) {}

void Event::set() {
  // The exchange is the last touch of the event's memory: a waiter that
  // returns may destroy the event at once, and the wake-up after it only
  // names the address. Every sleeper is woken: one takes the flag, the
  // others mark the word again and sleep on.
  if (state_.exchange(SET) == CLEAR_WITH_SLEEPERS) wakeWordSleepers(state_);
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
      sleepOnWord(state_, CLEAR_WITH_SLEEPERS, nullptr);
      continue;
    }
    const timespec left = remainingTimespec(deadline);
    // The mark stays: a later set() only wakes nobody.
    if (left.tv_sec == 0 && left.tv_nsec == 0) return false;
    sleepOnWord(state_, CLEAR_WITH_SLEEPERS, &left);
  }
}

void Event::wait() { take(-1); }

bool Event::waitFor(int ms) { return take(ms); }

}  // namespace platform
