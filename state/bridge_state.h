// The bridge's state: the global references to its ports and queues,
// shutdownFlag, the generation of the start a thread serves, and the port
// base. Every part of the bridge reads it; only the start-up and shutdown
// (app/bridge.h) change what the references hold for a start.
//
// The references are atomic shared pointers: a user takes a local copy
// (`auto port = cameraPort.load();`) and uses that, so an object dies only
// when its last user lets go, never under a thread that still uses it. A
// missing object (before Start, after a shutdown) is an empty pointer, which
// every operation treats as a port that is not open, a client port without a
// client, or a queue that takes nothing. The references themselves are never
// destroyed, so a detached thread still ending at program exit never meets a
// destroyed global.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/client_port.h"
#include "net/debug_port.h"
#include "protocol/bridge_ports.h"
#include "serial/bridge_devices.h"
#include "serial/serial_port.h"
#include "serial/stop_condition.h"
#include "state/work_queue.h"

extern std::atomic<std::shared_ptr<SerialPort>>& cameraPort;  // "COM4:"
extern std::atomic<std::shared_ptr<SerialPort>>& roverPort;   // "COM1:"
// debugPort (base + 0) is in net/debug_port.h, where the trace finds it.
extern std::atomic<std::shared_ptr<ClientPort>>& cameraClient;  // base + 1
extern std::atomic<std::shared_ptr<ClientPort>>& roverClient;   // base + 2
extern std::atomic<std::shared_ptr<ClientPort>>& dumpClient;    // base + 3
extern std::atomic<std::shared_ptr<ClientPort>>& trackClient;   // base + 4
// The four queues, each drained by the dispatcher thread of its name. The
// serial ones keep the names of their threads, "com1" and "com2", which the
// traces and the thread list show; they are not the devices' names: com1
// writes to the camera (COM4:), com2 to the rover (COM1:).
extern std::atomic<std::shared_ptr<WorkQueue>>& com1_queue;  // to the camera
extern std::atomic<std::shared_ptr<WorkQueue>>& com2_queue;  // to the rover
// What goes to the camera and rover clients (threads "tcpip5000" and
// "tcpip5001", whatever the port base).
extern std::atomic<std::shared_ptr<WorkQueue>>& cameraClientQueue;
extern std::atomic<std::shared_ptr<WorkQueue>>& roverClientQueue;

// true: every bridge thread is to end.
extern std::atomic<bool> shutdownFlag;

// Raised by every shutdown. A bridge thread takes it at its start and ends
// once shutdownFlag is set or the generation has moved on, so that a thread
// of an earlier start that is slow to notice the shutdown (a dispatcher in a
// long callback) never goes on serving after a restart has cleared the flag.
//
// bridgeGeneration() is the generation of the start that the calling thread
// serves: a dispatcher marks its thread with its own (serveGeneration), so a
// completion that an old dispatcher runs after a restart belongs to the old
// start and ends at once instead of serving the new one.
uint64_t bridgeGeneration();
bool bridgeThreadShouldEnd(uint64_t generation);
// The same as a condition for a device wait: holds once shutdownFlag is set
// or the generation has moved on from bridgeGeneration() as it is now.
StopCondition bridgeStopCondition();
// Marks the calling thread as serving the start of that generation.
void serveGeneration(uint64_t generation);
// True on a thread marked with serveGeneration whose start has since been
// followed by a shutdown: what it would push now belongs to no live start.
bool threadServesAnEndedStart();

// The generation as it is now, whatever the calling thread serves, and the
// step to the next one: for the start-up and shutdown, which order them
// against the stores into the references under a lock of their own.
uint64_t latestGeneration();
void advanceGeneration();

// The first of the five TCP port numbers (debug console); the others follow.
// Set at start-up, before the first startBridge.
void setPortBase(int base);
int portBase();
