// Threads, sleeps and yields.
//
// Every bridge thread is a plain function with one pointer-sized argument,
// started detached: nobody joins it, it ends by returning.
#pragma once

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

// The calling thread's timed sleeps end as close to their time as the
// system can, instead of up to 50 microseconds late (the timer slack that
// lets the kernel merge wake-ups): for a thread that keeps a line's pace.
void sleepOnTime();

// The system's number for the calling thread (as /proc/self/task shows it
// on Linux).
int currentThreadId();

// Asked by every later startThread with the thread's name: true refuses the
// start as the system would. nullptr (as in the shipped programs, which
// never set it) refuses nothing. For the tests' refusals
// (platform/thread_refusal.h).
using StartRefusal = bool (*)(const char* name);
void setStartRefusal(StartRefusal refusal);

}  // namespace platform
