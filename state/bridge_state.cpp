#include "state/bridge_state.h"

namespace {
// A reference that outlives every detached thread, also during exit().
template <typename T>
std::atomic<std::shared_ptr<T>>& neverDestroyed() {
  return *new std::atomic<std::shared_ptr<T>>;
}
}  // namespace

std::atomic<std::shared_ptr<SerialPort>>& cameraPort = neverDestroyed<SerialPort>();
std::atomic<std::shared_ptr<SerialPort>>& roverPort = neverDestroyed<SerialPort>();
std::atomic<std::shared_ptr<ClientPort>>& cameraClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<ClientPort>>& roverClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<ClientPort>>& dumpClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<ClientPort>>& trackClient = neverDestroyed<ClientPort>();
std::atomic<std::shared_ptr<WorkQueue>>& com1_queue = neverDestroyed<WorkQueue>();
std::atomic<std::shared_ptr<WorkQueue>>& com2_queue = neverDestroyed<WorkQueue>();
std::atomic<std::shared_ptr<WorkQueue>>& cameraClientQueue = neverDestroyed<WorkQueue>();
std::atomic<std::shared_ptr<WorkQueue>>& roverClientQueue = neverDestroyed<WorkQueue>();
std::atomic<bool> shutdownFlag{false};

namespace {
std::atomic<int> portBaseSetting{DEFAULT_PORT_BASE};
std::atomic<uint64_t> generation{0};
thread_local bool threadServesAGeneration = false;
thread_local uint64_t threadGeneration = 0;
}  // namespace

void setPortBase(int base) { portBaseSetting = base; }
int portBase() { return portBaseSetting.load(); }

uint64_t bridgeGeneration() {
  return threadServesAGeneration ? threadGeneration : generation.load();
}

void serveGeneration(uint64_t served) {
  threadGeneration = served;
  threadServesAGeneration = true;
}

bool threadServesAnEndedStart() {
  return threadServesAGeneration && threadGeneration != generation.load();
}

bool bridgeThreadShouldEnd(uint64_t started) {
  return shutdownFlag.load() || generation.load() != started;
}

StopCondition bridgeStopCondition() {
  return StopCondition().orFlag(shutdownFlag).orMovedFrom(generation, bridgeGeneration());
}

uint64_t latestGeneration() { return generation.load(); }
void advanceGeneration() { generation.fetch_add(1); }
