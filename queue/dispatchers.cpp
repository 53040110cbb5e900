// The four dispatchers are one loop; they differ in the trace before each
// write and in the destination.
#include "queue/dispatchers.h"

#include <cstdio>
#include <memory>

#include "camera/camera_quiet.h"
#include "net/trace.h"
#include "platform/mutex.h"
#include "rover/rover_motion.h"
#include "state/bridge_state.h"
#include "state/build_profile.h"
#include "state/client_identity.h"

namespace {

using TraceItem = void (*)(const WorkItem& item, int32_t waiting);
// Writes or sends the item; false when it was not, because the start it
// belongs to has ended (its completion is then not run either). moreQueued:
// other items wait behind it.
using WriteItem = bool (*)(const WorkItem& item, uint64_t generation, bool moreQueued);
// Runs each time the dispatcher has emptied its queue.
using EndOfRun = void (*)();
// Runs once before the dispatcher takes its first item.
using PrepareDestination = void (*)(uint64_t generation);

// Whole blocks to the rover: the com2 dispatcher's items and the stop packet
// of a shutdown never interleave. Never destroyed: a dispatcher may still be
// ending during exit().
platform::Mutex& roverWrites() {
  static auto* lock = new platform::Mutex;
  return *lock;
}

void freeItem(WorkItem* item) {
  destroyItem(item);
  delete item;
}

// What a dispatcher leaves when its start has ended: nothing of it is
// written to a device or sent to a client of a later start.
void dropRemaining(WorkQueue* queue) {
  WorkItem* item;
  while (pop(queue, &item)) freeItem(item);
}

// Where a queue's items go, and how each is traced first.
struct Destination {
  TraceItem trace;
  WriteItem write;
  EndOfRun endOfRun = nullptr;
};

// One item, as its dispatcher handles it: an item whose client has gone is
// dropped unwritten; answers queued by the completion go to the item's own
// client. The item's traces are gathered: they go out as one piece when its
// completion first waits for the device (the write is on the line by then)
// and when it is done, so that a reply reaches its client without waiting
// for the sends of its traces. inRun: the dispatcher handles it, and ends
// its run with the destination's endOfRun.
void handleItem(const Destination& to, WorkQueue* queue, const WorkItem& item, uint64_t generation,
                bool inRun) {
  if (!clientPresent(item.client)) return;
  const TraceGathering gathering;
  const int32_t waiting = queueCount(queue);
  to.trace(item, waiting);
  if (to.write(item, generation, inRun && waiting > 0)) {
    const ItemsBelongTo owner(item.client);
    item.callback();
  }
}

// Pops under the queue's lock, then traces, writes and runs the callback with
// no lock held; the item is freed after its callback has returned. Once the
// start ends, the items left are dropped and the dispatcher ends.
void dispatch(void* arg, const Destination& to, PrepareDestination prepare = nullptr) {
  std::unique_ptr<std::shared_ptr<WorkQueue>> owned(static_cast<std::shared_ptr<WorkQueue>*>(arg));
  // The queue this dispatcher serves for its whole life, also when a restart
  // puts a new queue under the same name.
  const std::shared_ptr<WorkQueue> queue = *owned;
  owned.reset();
  const uint64_t generation = bridgeGeneration();
  // Completions run here take this start as theirs (see bridgeGeneration).
  serveGeneration(generation);
  if (bridgeThreadShouldEnd(generation)) return;
  // The queue stays the dispatcher's (no other thread handles an item of
  // it) until it first finds the queue empty, so preparing comes first.
  if (prepare != nullptr) prepare(generation);
  for (;;) {
    waitForWake(queue.get());
    for (;;) {
      if (bridgeThreadShouldEnd(generation)) {
        dropRemaining(queue.get());
        return;
      }
      WorkItem* item;
      if (!takeNext(queue.get(), &item)) {
        if (to.endOfRun != nullptr) to.endOfRun();
        break;
      }
      handleItem(to, queue.get(), *item, generation, true);
      freeItem(item);
    }
  }
}

const char* itemText(const WorkItem& item) { return reinterpret_cast<const char*>(item.data); }

void traceCom1(const WorkItem& item, int32_t waiting) {
  const Com1SendTrace mode = buildProfile().com1SendTrace;
  if (mode == Com1SendTrace::None || !traceWanted()) return;
  traceString("\r\nC1QT Really Sending ");
  traceString(itemText(item));
  traceString(" to camera.  com1q size = ");
  char line[32];
  if (mode == Com1SendTrace::Full) {
    // The hexadecimal field carries no information of its own; it repeats the
    // count so that the line keeps its form.
    std::snprintf(line, sizeof line, "%d, %x\r\n", waiting, static_cast<unsigned>(waiting));
  } else {
    std::snprintf(line, sizeof line, "%d\r\n", waiting);
  }
  traceString(line);
}

void traceCom2(const WorkItem& item, int32_t waiting) {
  if (!traceWanted()) return;
  traceString("\r\nC2QT Really Sending ");
  traceBytes(item.data, item.length);
  traceString(" to rover.  com2q size = ");
  char line[32];
  std::snprintf(line, sizeof line, "%d\r\n", waiting);
  traceString(line);
}

void traceCameraClientSend(const WorkItem&, int32_t) {
  traceString("Sending Data on tcpip5000\r\n");
}

void traceRoverClientSend(const WorkItem& item, int32_t) {
  traceString("Sending Data on tcpip5001\r\n");
  traceString("Data being sent is: ");
  traceBytes(item.data, item.length);
  traceString("\r\n");
}

// Runs after serveGeneration: the condition is that of this dispatcher's
// start.
void quietCamera(uint64_t) { bringCameraQuiet(cameraPort.load().get(), bridgeStopCondition()); }

bool writeCamera(const WorkItem& item, uint64_t generation, bool) {
  if (bridgeThreadShouldEnd(generation)) return false;
  writeBuffer(cameraPort.load().get(), item.data, item.length);
  return true;
}
// Under the lock, so that a shutdown's stop packet, written once the start
// has ended, is the last block the rover gets from it.
bool writeRover(const WorkItem& item, uint64_t generation, bool) {
  platform::MutexLock hold(roverWrites());
  if (bridgeThreadShouldEnd(generation)) return false;
  writeBuffer(roverPort.load().get(), item.data, item.length);
  noteRoverWrite(item.data, item.length);
  return true;
}
// An answer for a client goes to that client's connection only; one for no
// client in particular goes to whoever is connected. While more answers
// wait in the queue, the kernel may keep this one for the next (a stream of
// short lines, such as line following's, then costs the client one wake-up
// a run rather than one a line); the end of the run sends what it kept.
void sendToClient(ClientPort* port, const WorkItem& item, bool moreQueued) {
  const std::shared_ptr<platform::Socket> connection =
      item.client == NO_CLIENT ? nullptr : connectionOf(item.client);
  if (item.client != NO_CLIENT && !connection) return;  // that client has gone
  if (moreQueued) {
    sendBufferMoreFollows(port, connection, item.data, item.length);
  } else if (connection) {
    sendBufferTo(port, connection, item.data, item.length);
  } else {
    sendBuffer(port, item.data, item.length);
  }
}
bool sendCameraClient(const WorkItem& item, uint64_t generation, bool moreQueued) {
  if (bridgeThreadShouldEnd(generation)) return false;
  sendToClient(cameraClient.load().get(), item, moreQueued);
  return true;
}
bool sendRoverClient(const WorkItem& item, uint64_t generation, bool moreQueued) {
  if (bridgeThreadShouldEnd(generation)) return false;
  sendToClient(roverClient.load().get(), item, moreQueued);
  return true;
}
void endCameraClientRun() { pushHeldSends(cameraClient.load().get()); }
void endRoverClientRun() { pushHeldSends(roverClient.load().get()); }

const Destination CAMERA{traceCom1, writeCamera};
const Destination ROVER{traceCom2, writeRover};
const Destination CAMERA_CLIENT{traceCameraClientSend, sendCameraClient, endCameraClientRun};
const Destination ROVER_CLIENT{traceRoverClientSend, sendRoverClient, endRoverClientRun};

const Destination& destinationOf(QueueDestination destination) {
  switch (destination) {
    case QueueDestination::Camera:
      return CAMERA;
    case QueueDestination::Rover:
      return ROVER;
    case QueueDestination::CameraClient:
      return CAMERA_CLIENT;
    case QueueDestination::RoverClient:
      break;
  }
  return ROVER_CLIENT;
}

}  // namespace

void com1Dispatcher(void* arg) { dispatch(arg, CAMERA, quietCamera); }
void com2Dispatcher(void* arg) { dispatch(arg, ROVER); }
void cameraClientDispatcher(void* arg) { dispatch(arg, CAMERA_CLIENT); }
void roverClientDispatcher(void* arg) { dispatch(arg, ROVER_CLIENT); }

void handleNowOrPush(QueueDestination destination, WorkQueue* queue, const void* bytes, int length,
                     CompletionCallback callback) {
  if (queue == nullptr || threadServesAnEndedStart()) return;  // as push
  if (!claimIfIdle(queue)) {
    push(queue, bytes, length, callback);
    return;
  }
  const ItemHandledNow now(bytes, length, callback);
  handleItem(destinationOf(destination), queue, now.item(), bridgeGeneration(), false);
  releaseClaim(queue);
}

void writeRoverNow(const uint8_t* bytes, int length) {
  platform::MutexLock hold(roverWrites());
  writeBuffer(roverPort.load().get(), bytes, length);
  noteRoverWrite(bytes, length);
}
