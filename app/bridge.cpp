#include "app/bridge.h"

#include <chrono>
#include <string>
#include <vector>

#include "camera/run_stop.h"
#include "platform/cond_var.h"
#include "platform/error_box.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "protocol/rover_packet.h"
#include "queue/dispatchers.h"
#include "servers/camera_server.h"
#include "servers/console.h"
#include "servers/output_ports.h"
#include "servers/rover_server.h"
#include "state/build_profile.h"

namespace {

// Up from startBridge until shutdownBridge. A second Start while the bridge
// is up would open the serial devices twice (two receive threads sharing the
// bytes) and fail to bind the five ports, leaving the first set of ports
// without a way to close them: it is ignored instead.
std::atomic<bool> bridgeUp{false};

constexpr int SHUTDOWN_GRACE_MS = 250;
constexpr int SHUTDOWN_SETTLE_MS = 500;
// Bound of the waits of a shutdown for threads and ports; each is normally
// over in a fraction of a second (the longest camera completion ends on the
// shutdown's stop).
constexpr auto THREADS_WAIT = std::chrono::seconds(5);

// Where the bridge is in its life, beyond bridgeUp. Never destroyed: a
// thread that is ending may still look at it during exit(). The lock also
// orders a shutdown's step to the next generation against a creation
// sequence's stores into the global references.
struct Lifecycle {
  platform::Mutex lock;
  platform::CondVar changed;
  // Bridge threads still running, of every start, and how many of them are
  // main threads (which may be held up by an error box for any time).
  int runningThreads GUARDED_BY(lock) = 0;
  int runningMainThreads GUARDED_BY(lock) = 0;
  // Counts the shutdowns for good; a restart whose count has moved on by
  // the time it would start again does not start.
  uint64_t finalShutdowns GUARDED_BY(lock) = 0;
};
Lifecycle& lifecycle() {
  static auto* state = new Lifecycle;
  return *state;
}

thread_local bool threadIsCounted = false;

struct CountedStart {
  platform::ThreadBody body;
  void* arg;
  uint64_t generation;  // of the start the thread serves
  bool mainThread;
};

void threadEnded(bool mainThread) {
  Lifecycle& life = lifecycle();
  platform::MutexLock hold(life.lock);
  --life.runningThreads;
  if (mainThread) --life.runningMainThreads;
  life.changed.notifyAll();
}

void countedThread(void* arg) {
  std::unique_ptr<CountedStart> start(static_cast<CountedStart*>(arg));
  threadIsCounted = true;
  // Marked before the body runs: a thread that begins only after a shutdown
  // still belongs to the start that created it, and ends at once.
  serveGeneration(start->generation);
  start->body(start->arg);
  threadEnded(start->mainThread);
}

// startThread for a bridge thread of the start of that generation, counted
// in runningThreads while it runs.
bool startCountedThread(const char* name, platform::ThreadBody body, void* arg, uint64_t served,
                        bool mainThread = false) {
  {
    Lifecycle& life = lifecycle();
    platform::MutexLock hold(life.lock);
    ++life.runningThreads;
    if (mainThread) ++life.runningMainThreads;
  }
  auto* start = new CountedStart{body, arg, served, mainThread};
  if (platform::startThread(name, countedThread, start)) return true;
  delete start;
  threadEnded(mainThread);
  return false;
}

// Waits (bounded) until no bridge thread but the caller runs any more; main
// threads count only with withMainThreads (a restart does not wait for a
// main thread held by an error box: that thread makes nothing more once it
// goes on).
void waitForBridgeThreads(bool withMainThreads) {
  Lifecycle& life = lifecycle();
  const int own = threadIsCounted ? 1 : 0;
  const auto deadline = platform::CondVar::Clock::now() + THREADS_WAIT;
  platform::MutexLock hold(life.lock);
  while (life.runningThreads - (withMainThreads ? 0 : life.runningMainThreads) > own) {
    if (!life.changed.waitUntil(life.lock, deadline)) break;
  }
}

// The ports a shutdown let go of; a shutdown for good waits until their own
// receive and accept threads have let go of them too.
struct ReleasedPorts {
  platform::Mutex lock;
  std::vector<std::weak_ptr<void>> ports GUARDED_BY(lock);
};
ReleasedPorts& releasedPorts() {
  static auto* released = new ReleasedPorts;
  return *released;
}

void waitForReleasedPorts() {
  std::vector<std::weak_ptr<void>> ports;
  {
    ReleasedPorts& released = releasedPorts();
    platform::MutexLock hold(released.lock);
    ports.swap(released.ports);
  }
  const auto deadline = std::chrono::steady_clock::now() + THREADS_WAIT;
  for (const auto& port : ports) {
    while (!port.expired() && std::chrono::steady_clock::now() < deadline) platform::sleepMs(5);
  }
}

struct BridgeThread {
  const char* name;  // as the test hook names it
  platform::ThreadBody body;
  const char* failureText;
};

// A dispatcher takes over a heap-allocated reference to its queue.
void startDispatcher(const BridgeThread& thread, const std::atomic<std::shared_ptr<WorkQueue>>& ref,
                     uint64_t served) {
  auto* arg = new std::shared_ptr<WorkQueue>(ref.load());
  if (!startCountedThread(thread.name, thread.body, arg, served)) {
    delete arg;
    platform::reportError(thread.failureText);
    shutdownFlag = true;
  }
}

void startServer(const BridgeThread& thread, uint64_t served) {
  if (!startCountedThread(thread.name, thread.body, nullptr, served)) {
    platform::reportError(thread.failureText);
    shutdownFlag = true;
  }
}

template <typename Port>
void closeAndRelease(std::atomic<std::shared_ptr<Port>>& ref, void (*close)(Port*)) {
  std::shared_ptr<Port> port = ref.exchange(nullptr);
  if (!port) return;
  close(port.get());
  ReleasedPorts& released = releasedPorts();
  platform::MutexLock hold(released.lock);
  // A watch on a port that has gone would keep its memory (the control
  // block holds the port's storage) through every later restart.
  std::erase_if(released.ports,
                [](const std::weak_ptr<void>& watched) { return watched.expired(); });
  released.ports.push_back(port);
  // The port itself goes when its last user (its own receive or accept
  // thread, a dispatcher in the middle of a write) lets go.
}

}  // namespace

namespace {

// Starts the bridge unless it is up, or, for a restart (restartOf set), a
// shutdown for good has begun since the restart's own shutdown.
void startBridgeUnless(const uint64_t* restartOf) {
  Lifecycle& life = lifecycle();
  uint64_t served;
  {
    platform::MutexLock hold(life.lock);
    if (restartOf != nullptr && *restartOf != life.finalShutdowns) return;
    if (bridgeUp.exchange(true)) return;
    served = latestGeneration();
  }
  if (!startCountedThread("main", bridgeStartThread, nullptr, served, true)) {
    bridgeUp = false;
    platform::reportError("Unable to create the main thread");
  }
}

// Stores object in ref for the start of generation `served`. A shutdown that
// came since the creation began has closed (or will close) what was stored
// before it, but not what would be stored after it: then nothing is stored,
// the object is closed (when it has a close) and the result is false.
template <typename T>
bool publish(std::atomic<std::shared_ptr<T>>& ref, std::shared_ptr<T> object, uint64_t served,
             void (*close)(T*) = nullptr) {
  {
    platform::MutexLock hold(lifecycle().lock);
    if (latestGeneration() == served) {
      ref = std::move(object);
      return true;
    }
  }
  if (close != nullptr && object) close(object.get());
  return false;
}

// shutdownFlag := false for the start of generation `served`, unless a
// shutdown has come since (whose flag must stand).
bool clearShutdownFlag(uint64_t served) {
  platform::MutexLock hold(lifecycle().lock);
  if (latestGeneration() != served) return false;
  shutdownFlag = false;
  return true;
}

}  // namespace

namespace {
// The console's "EXIT" brings the bridge up again.
void consoleThread(void*) {
  serveConsole([] { shutdownBridge(true); });
}
}  // namespace

void startBridge() { startBridgeUnless(nullptr); }

void stopRoverNow() {
  const RoverPacket stop = makeDrivePacket(0);
  writeRoverNow(stop.bytes.data(), ROVER_PACKET_SIZE);
}

// A shutdown may come at any step (a signal, or an error box that holds this
// thread while the console restarts the bridge): from then on the sequence
// makes nothing more, so that nothing of it outlives the shutdown.
void bridgeStartThread(void*) {
  const uint64_t served = bridgeGeneration();
  if (!publish(cameraPort, openPort(CAMERA_DEVICE), served, closePort)) return;
  if (!publish(roverPort, openPort(ROVER_DEVICE), served, closePort)) return;
  const int base = portBase();
  if (!publish(debugPort, openClientPort(base), served, closeClientPort)) return;
  if (!publish(cameraClient, openClientPort(base + 1), served, closeClientPort)) return;
  if (!publish(roverClient, openClientPort(base + 2), served, closeClientPort)) return;
  if (!publish(dumpClient, openClientPort(base + 3), served, closeClientPort)) return;
  if (!publish(trackClient, openClientPort(base + 4), served, closeClientPort)) return;

  if (!clearShutdownFlag(served)) return;

  if (!publish(com1_queue, initQueue("com1_queue"), served)) return;
  if (!publish(com2_queue, initQueue("com2_queue"), served)) return;
  if (!publish(cameraClientQueue, initQueue("tcpip5000_queue"), served)) return;
  if (!publish(roverClientQueue, initQueue("tcpip5001_queue"), served)) return;

  // Threads started after a shutdown belong to this start all the same
  // (startCountedThread marks them) and end at once.
  const BridgeThread com1{"com1", com1Dispatcher, "Unable to create the com1 thread"};
  const BridgeThread com2{"com2", com2Dispatcher, "Unable to create the com2 thread"};
  if (buildProfile().dispatcherStartOrder == DispatcherStartOrder::Com1First) {
    startDispatcher(com1, com1_queue, served);
    startDispatcher(com2, com2_queue, served);
  } else {
    startDispatcher(com2, com2_queue, served);
    startDispatcher(com1, com1_queue, served);
  }
  startDispatcher({"tcpip5000", cameraClientDispatcher, "Unable to create the tcpip5000 thread"},
                  cameraClientQueue, served);
  startDispatcher({"tcpip5001", roverClientDispatcher, "Unable to create the tcpip5001 thread"},
                  roverClientQueue, served);
  startServer({"console", consoleThread, "Unable to create the console thread"}, served);
  startServer({"camera server", cameraServerThread, "Unable to create the camera server thread"},
              served);
  startServer({"rover server", roverServerThread, "Unable to create the rover server thread"},
              served);
  startServer({"tcpip5002", dumpPortThread, "Unable to create the tcpip5002 thread"}, served);
  startServer({"tcpip5003", trackPortThread, "Unable to create the tcpip5003 thread"}, served);
}

void shutdownBridge(bool restart) {
  Lifecycle& life = lifecycle();
  uint64_t finalShutdowns;
  {
    platform::MutexLock hold(life.lock);
    if (!restart) ++life.finalShutdowns;
    finalShutdowns = life.finalShutdowns;
    // A creation sequence still running stores nothing after this (see
    // publish), so what the closes below find is all there is.
    shutdownFlag = true;
    advanceGeneration();
  }
  // Nobody connects now only to be dropped with the clients below: the ports
  // refuse from here until the next start listens.
  stopTakingClients(debugPort.load().get());
  stopTakingClients(cameraClient.load().get());
  stopTakingClients(roverClient.load().get());
  stopTakingClients(dumpClient.load().get());
  stopTakingClients(trackClient.load().get());
  // The long camera runs must end before the ports they read are closed,
  // or they would hold the com1 dispatcher (and the old ports) for ever.
  raiseEveryRunStop();
  // Every wait on a device ends at the shutdown's flag and generation; wake
  // them so that they look now.
  wakeReaders(cameraPort.load().get());
  wakeReaders(roverPort.load().get());

  wake(com1_queue.load().get());
  wake(com2_queue.load().get());
  wake(cameraClientQueue.load().get());
  wake(roverClientQueue.load().get());

  // The rover does not drive on by itself: with line following and
  // tracking told to end and the dispatchers writing nothing more of this
  // start, the stop packet is the last thing the rover gets.
  stopRoverNow();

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
  // Every thread of the ended start lets go first: a restart then starts
  // with one dispatcher per queue, and the program ends only after nothing
  // of the bridge still reads its globals.
  if (restart) {
    waitForBridgeThreads(false);
    startBridgeUnless(&finalShutdowns);
  } else {
    waitForBridgeThreads(true);
    waitForReleasedPorts();
  }
}
