#include "app/bridge.h"

#include <string>

#include "app/build_profile.h"
#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "follow/line_follow.h"
#include "platform/error_box.h"
#include "platform/thread.h"
#include "queue/dispatchers.h"
#include "servers/camera_server.h"
#include "servers/console.h"
#include "servers/output_ports.h"
#include "servers/rover_server.h"

namespace {
// A reference that outlives every detached thread, also during exit().
template <typename T>
std::atomic<std::shared_ptr<T>>& neverDestroyed() {
  return *new std::atomic<std::shared_ptr<T>>;
}
}  // namespace

std::atomic<std::shared_ptr<SerialPort>>& cameraPort = neverDestroyed<SerialPort>();
std::atomic<std::shared_ptr<SerialPort>>& roverPort = neverDestroyed<SerialPort>();
std::atomic<std::shared_ptr<ClientPort>>& debugPort = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<ClientPort>>& cameraClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<ClientPort>>& roverClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<ClientPort>>& dumpClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<ClientPort>>& trackClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<WorkQueue>>& com1_queue = neverDestroyed<WorkQueue>();
std::atomic<std::shared_ptr<WorkQueue>>& com2_queue = neverDestroyed<WorkQueue>();
std::atomic<std::shared_ptr<WorkQueue>>& tcpip5000_queue = neverDestroyed<WorkQueue>();
std::atomic<std::shared_ptr<WorkQueue>>& tcpip5001_queue = neverDestroyed<WorkQueue>();
std::atomic<bool> shutdownFlag{false};

namespace {

std::atomic<int> portBaseSetting{DEFAULT_PORT_BASE};
std::atomic<uint64_t> generation{0};
// Up from startBridge until shutdownBridge. A second Start while the bridge
// is up would open the serial devices twice (two receive threads sharing the
// bytes) and fail to bind the five ports, leaving the first set of ports
// without a way to close them: it is ignored instead.
std::atomic<bool> bridgeUp{false};

constexpr int SHUTDOWN_GRACE_MS = 250;
constexpr int SHUTDOWN_SETTLE_MS = 500;

struct BridgeThread {
  const char* name;  // as the test hook names it
  platform::ThreadBody body;
  const char* failureText;
};

// A dispatcher takes over a heap-allocated reference to its queue.
void startDispatcher(const BridgeThread& thread,
                     const std::atomic<std::shared_ptr<WorkQueue>>& ref) {
  auto* arg = new std::shared_ptr<WorkQueue>(ref.load());
  if (!platform::startThread(thread.name, thread.body, arg)) {
    delete arg;
    platform::reportError(thread.failureText);
    shutdownFlag = true;
  }
}

void startServer(const BridgeThread& thread) {
  if (!platform::startThread(thread.name, thread.body, nullptr)) {
    platform::reportError(thread.failureText);
    shutdownFlag = true;
  }
}

template <typename Port>
void closeAndRelease(std::atomic<std::shared_ptr<Port>>& ref, void (*close)(Port*)) {
  std::shared_ptr<Port> port = ref.exchange(nullptr);
  if (port) close(port.get());
  // The port itself goes when its last user (its own receive or accept
  // thread, a dispatcher in the middle of a write) lets go.
}

}  // namespace

void setPortBase(int base) { portBaseSetting = base; }
int portBase() { return portBaseSetting.load(); }

namespace {
thread_local bool threadServesAGeneration = false;
thread_local uint64_t threadGeneration = 0;
}  // namespace

uint64_t bridgeGeneration() {
  return threadServesAGeneration ? threadGeneration : generation.load();
}

void serveGeneration(uint64_t served) {
  threadGeneration = served;
  threadServesAGeneration = true;
}
bool bridgeThreadShouldEnd(uint64_t started) {
  return shutdownFlag.load() || generation.load() != started;
}

StopCondition bridgeStopCondition() {
  return StopCondition().orFlag(shutdownFlag).orMovedFrom(generation, bridgeGeneration());
}

void startBridge() {
  if (bridgeUp.exchange(true)) return;
  if (!platform::startThread("main", bridgeMainThread, nullptr)) {
    bridgeUp = false;
    platform::reportError("Unable to create the main thread");
  }
}

void bridgeMainThread(void*) {
  cameraPort = openPort(CAMERA_DEVICE);
  roverPort = openPort(ROVER_DEVICE);
  const int base = portBase();
  debugPort = openClientPort(base);
  cameraClient = openClientPort(base + 1);
  roverClient = openClientPort(base + 2);
  dumpClient = openClientPort(base + 3);
  trackClient = openClientPort(base + 4);

  shutdownFlag = false;

  com1_queue = initQueue("com1_queue");
  com2_queue = initQueue("com2_queue");
  tcpip5000_queue = initQueue("tcpip5000_queue");
  tcpip5001_queue = initQueue("tcpip5001_queue");

  const BridgeThread com1{"com1", com1Dispatcher, "Unable to create the com1 thread"};
  const BridgeThread com2{"com2", com2Dispatcher, "Unable to create the com2 thread"};
  if (buildProfile().dispatcherStartOrder == DispatcherStartOrder::Com1First) {
    startDispatcher(com1, com1_queue);
    startDispatcher(com2, com2_queue);
  } else {
    startDispatcher(com2, com2_queue);
    startDispatcher(com1, com1_queue);
  }
  startDispatcher({"tcpip5000", tcpip5000Dispatcher, "Unable to create the tcpip5000 thread"},
                  tcpip5000_queue);
  startDispatcher({"tcpip5001", tcpip5001Dispatcher, "Unable to create the tcpip5001 thread"},
                  tcpip5001_queue);
  startServer({"console", consoleThread, "Unable to create the console thread"});
  startServer({"camera server", cameraServerThread, "Unable to create the camera server thread"});
  startServer({"rover server", roverServerThread, "Unable to create the rover server thread"});
  startServer({"tcpip5002", dumpPortThread, "Unable to create the tcpip5002 thread"});
  startServer({"tcpip5003", trackPortThread, "Unable to create the tcpip5003 thread"});
}

void shutdownBridge(bool restart) {
  shutdownFlag = true;
  generation.fetch_add(1);
  // The long camera callbacks watch only their own flags; they must end
  // before the ports they read are closed, or they would hold the com1
  // dispatcher (and the old ports) for ever.
  stopTrack = true;
  stopDump = true;
  followStop = true;
  // Every wait on a device ends at the shutdown's flag and generation; wake
  // them so that they look now.
  wakeReaders(cameraPort.load().get());
  wakeReaders(roverPort.load().get());

  wake(com1_queue.load().get());
  wake(com2_queue.load().get());
  wake(tcpip5000_queue.load().get());
  wake(tcpip5001_queue.load().get());

  platform::sleepMs(SHUTDOWN_GRACE_MS);

  closeAndRelease(cameraPort, closePort);
  closeAndRelease(roverPort, closePort);
  closeAndRelease(debugPort, closeClientPort);
  closeAndRelease(cameraClient, closeClientPort);
  closeAndRelease(roverClient, closeClientPort);
  closeAndRelease(dumpClient, closeClientPort);
  closeAndRelease(trackClient, closeClientPort);

  platform::sleepMs(SHUTDOWN_SETTLE_MS);
  bridgeUp = false;
  if (restart) startBridge();
}
