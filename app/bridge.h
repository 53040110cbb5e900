// The bridge: the global references to its ports and queues, shutdownFlag,
// and its start-up and shutdown.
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
#include "queue/work_queue.h"
#include "serial/bridge_devices.h"
#include "serial/serial_port.h"
#include "serial/stop_condition.h"

extern std::atomic<std::shared_ptr<SerialPort>>& cameraPort;    // "COM4:"
extern std::atomic<std::shared_ptr<SerialPort>>& roverPort;     // "COM1:"
extern std::atomic<std::shared_ptr<ClientPort>>& debugPort;     // base + 0
extern std::atomic<std::shared_ptr<ClientPort>>& cameraClient;  // base + 1
extern std::atomic<std::shared_ptr<ClientPort>>& roverClient;   // base + 2
extern std::atomic<std::shared_ptr<ClientPort>>& dumpClient;    // base + 3
extern std::atomic<std::shared_ptr<ClientPort>>& trackClient;   // base + 4
extern std::atomic<std::shared_ptr<WorkQueue>>& com1_queue;
extern std::atomic<std::shared_ptr<WorkQueue>>& com2_queue;
extern std::atomic<std::shared_ptr<WorkQueue>>& tcpip5000_queue;
extern std::atomic<std::shared_ptr<WorkQueue>>& tcpip5001_queue;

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

constexpr int DEFAULT_PORT_BASE = 4999;

// The first of the five TCP port numbers (debug console); the others follow.
// Set at start-up, before the first startBridge.
void setPortBase(int base);
int portBase();

// Creates the bridge main thread and returns at once; reports "Unable to
// create the main thread" when it cannot.
void startBridge();
// The bridge main thread: creates the ports, the queues and the nine bridge
// threads, then ends; stops early when a shutdown comes in between.
void bridgeMainThread(void* unused);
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
