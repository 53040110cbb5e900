// The four queue dispatchers.
//
// Each drains one queue: on every wake-up it pops items one by one, traces
// them, writes their bytes to the queue's destination, runs their callback
// and frees them. It serves the queue it was given at its start for its whole
// life, and ends only when it finds the queue empty with shutdownFlag set.
#pragma once

// Thread bodies; arg is a heap-allocated std::shared_ptr<WorkQueue> that the
// dispatcher takes over (it deletes it).
void com1Dispatcher(void* arg);
void com2Dispatcher(void* arg);
void tcpip5000Dispatcher(void* arg);
void tcpip5001Dispatcher(void* arg);
