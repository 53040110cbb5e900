// Frame dump: one camera frame, collected whole and sent to the frame-dump
// client.
#pragma once

#include <atomic>

constexpr int DUMP_BUFFER_SIZE = 34648;

// Set by "STOPDF"; abandons a dump. Cleared when a dump is requested.
extern std::atomic<bool> stopDump;

// Completion of "DF\r" on com1_queue. Runs on the com1 dispatcher.
int frameDump();
