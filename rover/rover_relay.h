// The completions that collect the rover controller's answer after the com2
// dispatcher has written a block to the rover.
//
// The answer carries no end mark: collection ends at the 31st received byte
// or when the rover's silence has used up the budget for the whole call:
// the build's poll sleep times its poll budget (30 ms in the 22 July build).
// Only time spent waiting on an empty ring counts, and it is never reset
// when a byte arrives, so it is a budget, not a gap timer. The collector
// wakes at each byte. Bytes that arrive after the stop stay in the ring of
// roverPort. A shutdown ends the wait as the silence would.
//
// The drain of the 22 July build stops at the 31st byte or after 30 ms of
// silence (15 polls of 2 ms); that of the 4 July and 2 July builds at the
// 23rd byte or after twenty of its poll sleeps (40 ms, 200 ms).
//
// Thread rules: both run on the com2 dispatcher's thread only (no further
// block reaches the rover until they return). They read roverPort's ring
// through its own locked operations, push on roverClientQueue under that
// queue's lock and hold no lock of their own. A missing port or queue counts
// as a silent rover or a queue that takes nothing.
#pragma once

#include <chrono>

struct BuildProfile;

constexpr int ROVER_REPLY_BYTES = 31;  // an answer is relayed at its 31st byte

// Completion of the raw bytes a client sends with "RM ": relays the answer,
// framed, to the rover client once its 31st byte has come before silence
// has used up the budget; otherwise sends the status message with code 2
// and the bytes collected reach nobody. Traces each step. Returns 0.
int roverReplyRelay();

// Completion of the servo packets: reads the answer and drops it, then
// flushes the ring so that whatever else has come is dropped too. Sends and
// traces nothing. Returns 0.
int roverReplyDrain();

// The same with the settings of a given build instead of this executable's
// (poll sleep, poll budget, done trace; drain mode and spin sleep).
int roverReplyRelayForBuild(const BuildProfile& profile);
int roverReplyDrainForBuild(const BuildProfile& profile);
// The silence that ends the relay and the drain in a given build.
std::chrono::milliseconds roverRelayBudget(const BuildProfile& profile);
std::chrono::milliseconds roverDrainBudget(const BuildProfile& profile);
