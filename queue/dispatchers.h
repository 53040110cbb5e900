// The four queue dispatchers.
//
// Each drains one queue: on every wake-up it pops items one by one, traces
// them, writes their bytes to the queue's destination, runs their callback
// and frees them. It serves the queue it was given at its start for its whole
// life. An item of a client that has gone is dropped unwritten. When its
// start ends (shutdownFlag, or a later generation), it drops what is left in
// its queue and ends: nothing of an ended start reaches a device or a client
// of the next one.
#pragma once

#include <cstdint>

#include "state/work_queue.h"

// Thread bodies; arg is a heap-allocated std::shared_ptr<WorkQueue> that the
// dispatcher takes over (it deletes it).
void com1Dispatcher(void* arg);
void com2Dispatcher(void* arg);
void cameraClientDispatcher(void* arg);
void roverClientDispatcher(void* arg);

// What a queue's dispatcher does with its items.
enum class QueueDestination { Camera, Rover, CameraClient, RoverClient };

// Hands an item to the queue as push does, but when the queue's dispatcher
// is idle and nothing waits in the queue the calling thread handles the item
// itself, as the dispatcher would: the same traces, checks, write and
// completion, on behalf of the same client. What the devices and clients get
// is the same; the switch to the dispatcher's thread and back is saved. The
// completion runs on the calling thread, which is busy until it ends: the
// command servers use this for a command whose reply a well-behaved client
// waits for before it sends the next, and the relays for the answer.
void handleNowOrPush(QueueDestination destination, WorkQueue* queue, const void* bytes, int length,
                     CompletionCallback callback);

// Writes the bytes to the rover now, whole, between two blocks of the com2
// dispatcher, never inside one. Once the start has ended the dispatcher
// writes nothing more, so a stop packet written this way at a shutdown is
// the last thing the rover hears from that start.
void writeRoverNow(const uint8_t* bytes, int length);
