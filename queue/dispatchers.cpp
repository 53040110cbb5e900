// The four dispatchers are one loop; they differ in the trace before each
// write and in the destination.
#include "queue/dispatchers.h"

#include <cstdio>
#include <memory>

#include "app/bridge.h"
#include "app/build_profile.h"
#include "net/trace.h"

namespace {

using TraceItem = void (*)(const WorkItem& item, int32_t waiting);
using WriteItem = void (*)(const WorkItem& item);

// Pops under the queue's lock, then traces, writes and runs the callback with
// no lock held; the item is freed after its callback has returned.
void dispatch(void* arg, TraceItem traceItem, WriteItem writeItem) {
  std::unique_ptr<std::shared_ptr<WorkQueue>> owned(static_cast<std::shared_ptr<WorkQueue>*>(arg));
  // The queue this dispatcher serves for its whole life, also when a restart
  // puts a new queue under the same name.
  const std::shared_ptr<WorkQueue> queue = *owned;
  owned.reset();
  const uint64_t generation = bridgeGeneration();
  // Completions run here take this start as theirs (see bridgeGeneration).
  serveGeneration(generation);
  if (bridgeThreadShouldEnd(generation)) return;
  for (;;) {
    waitForWake(queue.get());
    while (queueCount(queue.get()) > 0) {
      WorkItem* item;
      if (!pop(queue.get(), &item)) continue;
      traceItem(*item, queueCount(queue.get()));
      writeItem(*item);
      item->callback();
      destroyItem(item);
      delete item;
    }
    if (bridgeThreadShouldEnd(generation)) return;
  }
}

const char* itemText(const WorkItem& item) { return reinterpret_cast<const char*>(item.data); }

void traceCom1(const WorkItem& item, int32_t waiting) {
  const Com1SendTrace mode = buildProfile().com1SendTrace;
  if (mode == Com1SendTrace::None) return;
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
  traceString("\r\nC2QT Really Sending ");
  traceBytes(item.data, item.length);
  traceString(" to rover.  com2q size = ");
  char line[32];
  std::snprintf(line, sizeof line, "%d\r\n", waiting);
  traceString(line);
}

void traceTcpip5000(const WorkItem&, int32_t) { traceString("Sending Data on tcpip5000\r\n"); }

void traceTcpip5001(const WorkItem& item, int32_t) {
  traceString("Sending Data on tcpip5001\r\n");
  traceString("Data being sent is: ");
  traceBytes(item.data, item.length);
  traceString("\r\n");
}

void writeCamera(const WorkItem& item) {
  writeBuffer(cameraPort.load().get(), item.data, item.length);
}
void writeRover(const WorkItem& item) {
  writeBuffer(roverPort.load().get(), item.data, item.length);
}
void sendCameraClient(const WorkItem& item) {
  sendBuffer(cameraClient.load().get(), item.data, item.length);
}
void sendRoverClient(const WorkItem& item) {
  sendBuffer(roverClient.load().get(), item.data, item.length);
}

}  // namespace

void com1Dispatcher(void* arg) { dispatch(arg, traceCom1, writeCamera); }
void com2Dispatcher(void* arg) { dispatch(arg, traceCom2, writeRover); }
void tcpip5000Dispatcher(void* arg) { dispatch(arg, traceTcpip5000, sendCameraClient); }
void tcpip5001Dispatcher(void* arg) { dispatch(arg, traceTcpip5001, sendRoverClient); }
