// Frame dumps and colour tracking through the bridge.
//
// BM_FrameDump: a full-size frame (80 x 143) from the paced simulated camera
// (--frame-delay 0: the frame follows the ACK at once), from the moment the
// client sends "DF" until the dump client has the whole frame.
//   wire_s          the bytes' own time on the line: "DF\r", "ACK\r", the
//                   34402-byte frame and ':', 86.8 us each
//   wall_over_wire  the dump's wall time over the wire time (target: at
//                   most 1.001)
//   cpu_pct         the bridge's CPU over the dump, in percent of one core
//
// BM_TrackingCpu: the bridge's CPU while the camera streams tracking
// packets and the bridge forwards records to a tracking client.
//   Arg 0: the simulated camera, one packet per frame (17 a second), with a
//          wandering target that the servos follow.
//   Arg 1: a camera played here that streams 10-byte packets back to back
//          at the link's full 115200 baud (1152 packets a second).
//   cpu_pct         the bridge's CPU over the window, percent of one core
//   records_per_s   records the tracking client received per second
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/link_rate_devices.h"
#include "platform/child_process.h"
#include "protocol/framing.h"
#include "protocol/tracking_record.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/wait_until.h"
#include "tools/sim/synthetic_scene.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr double BYTE_TIME_S = bench_support::BYTE_TIME_US / 1e6;
constexpr auto TRACKING_WINDOW = 5s;  // CPU time comes in 10 ms ticks

// Debug, camera, dump and tracking clients, each taken by the bridge.
struct Clients {
  std::unique_ptr<LoopbackClient> debug, camera, dump, track;

  bool connect(const BridgeProcess& bridge) {
    debug = std::make_unique<LoopbackClient>(bridge.debugPort());
    camera = std::make_unique<LoopbackClient>(bridge.cameraPort());
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
      camera->send(frameCommand("hello"));
      served = debug->waitFor("Processing Camera Command hello\r\n", 200ms);
    }
    if (!served) return false;
    dump = std::make_unique<LoopbackClient>(bridge.dumpPort());
    track = std::make_unique<LoopbackClient>(bridge.trackPort());
    return debug->waitFor("Dump Frame Processing Started\r\n") &&
           debug->waitFor("Tracking Processing Started\r\n");
  }
};

void BM_FrameDump(benchmark::State& state) {
  SimProcess sim;
  BridgeProcess bridge;
  Clients clients;
  if (!sim.startSim({"--frame-delay", "0"}) || !bridge.startBridge(sim) ||
      !clients.connect(bridge)) {
    state.SkipWithError("the bridge and simulator did not come up");
    return;
  }
  const size_t frameBytes = 4 + sim::syntheticFrameSize(80, 143) + 1;
  const double wireSeconds = static_cast<double>(3 + frameBytes) * BYTE_TIME_S;
  for (auto _ : state) {
    clients.dump->clear();
    const double cpuBefore = platform::cpuSeconds(bridge.pid());
    const auto start = Clock::now();
    clients.camera->send(frameCommand("DF"));
    const bool whole = clients.dump->readUntil(
        [&](const std::string& got) { return got.size() >= frameBytes; }, 30s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = platform::cpuSeconds(bridge.pid()) - cpuBefore;
    if (!whole) {
      state.SkipWithError("the frame did not arrive whole");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["wire_s"] = wireSeconds;
    state.counters["wall_over_wire"] = seconds / wireSeconds;
    state.counters["cpu_pct"] = 100.0 * cpu / seconds;
  }
  bridge.terminate();
  sim.terminate();
}

BENCHMARK(BM_FrameDump)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TrackingCpu(benchmark::State& state) {
  const bool fullRate = state.range(0) == 1;
  SimProcess sim;
  bench_support::LinkRateRig rig;
  BridgeProcess bridge;
  bool started;
  if (fullRate) {
    // A centred target, so that the servos stay where they are.
    const auto packet = makeTrackingPacket('M', 40, 72, 30, 60, 50, 84, 20, 200);
    started = rig.start(std::vector<uint8_t>(packet.begin(), packet.end()), &bridge);
  } else {
    started = sim.startSim() && bridge.startBridge(sim);
  }
  Clients clients;
  if (!started || !clients.connect(bridge)) {
    state.SkipWithError("the bridge did not come up");
    return;
  }
  // The debug client is let go: its trace would be part of the cost.
  clients.debug.reset();

  clients.camera->send(
      frameCommand(std::string("TR ") + char(145) + char(115) + "TC 200 240 0 40 0 40\r"));
  if (!clients.track->readUntil([](const std::string& got) { return got.size() >= 40; }, 20s)) {
    state.SkipWithError("no tracking records");
    return;
  }
  for (auto _ : state) {
    clients.track->clear();
    const double cpuBefore = platform::cpuSeconds(bridge.pid());
    const auto start = Clock::now();
    clients.track->drainFor(TRACKING_WINDOW);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = platform::cpuSeconds(bridge.pid()) - cpuBefore;
    state.SetIterationTime(seconds);
    state.counters["cpu_pct"] = 100.0 * cpu / seconds;
    state.counters["records_per_s"] =
        static_cast<double>(clients.track->received().size() / TRACKING_RECORD_SIZE) / seconds;
  }
  clients.camera->send(frameCommand("STOPTRACK"));
  bridge.terminate();
  if (!fullRate) sim.terminate();
}

BENCHMARK(BM_TrackingCpu)
    ->ArgName("full_rate")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
