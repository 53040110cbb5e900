// The bridge's start-up and shutdown: the start thread that creates the
// ports, the queues and the nine bridge threads, and the shutdown (for good
// or for a restart) that ends them. The state they fill in is
// state/bridge_state.h.
#pragma once

#include "state/bridge_state.h"

// Creates the start thread (named "main") and returns at once; reports
// "Unable to create the main thread" when it cannot.
void startBridge();
// The start thread's body: creates the ports, the queues and the nine bridge
// threads, then ends; stops early when a shutdown comes in between.
void bridgeStartThread(void* unused);
// Sets shutdownFlag, stops the long-running camera and rover behaviours,
// wakes the queues, sends the rover its stop packet, waits 250 ms, closes
// and lets go of the seven ports, waits 500 ms and waits for the threads of
// the ended start; then, with restart, calls startBridge again. A creation
// sequence still running stores nothing after the shutdown has begun. A
// shutdown without restart (for good) waits, within bounds, until nothing
// of the bridge runs any more, and keeps a restart in progress from
// starting again.
void shutdownBridge(bool restart);

// Writes the stop packet (the same bytes as the console's "Stop") to the
// rover at once, between two of the com2 dispatcher's blocks.
void stopRoverNow();
