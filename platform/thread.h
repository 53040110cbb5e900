// Threads, sleeps and yields.
//
// Every bridge thread is a plain function with one pointer-sized argument,
// started detached: nobody joins it, it ends by returning.
#pragma once

#include <string>

namespace platform {

using ThreadBody = void (*)(void* arg);

// Starts body(arg) on a new detached thread named name (as the system shows
// it, cut to 15 characters). Returns false when the thread could not be
// created; body is then never called and arg stays the caller's.
// Any thread may call it.
bool startThread(const char* name, ThreadBody body, void* arg);

// Sleeps for ms milliseconds; 0 yields the processor like yieldNow().
void sleepMs(int ms);

// Gives up the rest of the time slice.
void yieldNow();

// Test hook: every later startThread whose name equals name fails as if the
// system had refused the thread. Empty disarms. Set before the threads start
// (the test-only build of the programs reads it from the environment at
// start-up; the shipped programs never call it).
void failThreadStartForTest(const std::string& name);

}  // namespace platform
