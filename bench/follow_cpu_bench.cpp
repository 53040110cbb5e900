// The bridge's CPU while it follows a line: the camera streams rectangle
// packets, and for each the bridge sends a steering packet to the rover and
// a "Got input of" line to the camera client. Between packets the loop
// sleeps on the camera's receive ring, so the cost should be per packet, not
// per unit of time.
//
// Arg 0: the simulated camera (marlquin-sim --line 50), which streams one
//        packet per frame, 17 a second.
// Arg 1: a camera played here that streams packets back to back at the
//        link's full 115200 baud (8 bytes of 86.8 us: 1440 packets a second),
//        the most a camera on this link can send.
//
// Reported: cpu_pct, the bridge's CPU time over the window in percent of
// one core (target: below 5); steered_per_s, the steering packets the rover
// received per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench/link_rate_devices.h"
#include "platform/child_process.h"
#include "protocol/framing.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr auto WINDOW = std::chrono::seconds(3);
constexpr int STEER_PACKET_SIZE = 9;

// The camera client, read on a thread of its own so that the bridge never
// waits for it.
class CameraClientReader {
 public:
  explicit CameraClientReader(int port) : client_(port), thread_([this] { run(); }) {}
  ~CameraClientReader() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      client_.drainFor(std::chrono::milliseconds(50));
      client_.clear();
    }
  }
  LoopbackClient client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void measure(benchmark::State& state, const BridgeProcess& bridge,
             const std::function<long()>& steered) {
  const pid_t pid = bridge.pid();
  for (auto _ : state) {
    const long steeredBefore = steered();
    const double cpuBefore = platform::cpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(WINDOW);
    const double cpuAfter = platform::cpuSeconds(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["cpu_pct"] = 100.0 * (cpuAfter - cpuBefore) / seconds;
    state.counters["steered_per_s"] = static_cast<double>(steered() - steeredBefore) / seconds;
  }
}

void BM_FollowCpu(benchmark::State& state) {
  const bool fullRate = state.range(0) == 1;
  SimProcess sim;
  bench_support::LinkRateRig rig;
  BridgeProcess bridge;
  bool started;
  if (fullRate) {
    // 'C' packets of a line at column 50.
    started = rig.start({255, 'C', 48, 1, 52, 40, 15, 230}, &bridge);
  } else {
    if (!sim.startSim({"--line", "50"})) {
      state.SkipWithError("marlquin-sim did not start");
      return;
    }
    started = bridge.startBridge(sim);
  }
  if (!started) {
    state.SkipWithError("marlquin did not start");
    return;
  }

  CameraClientReader cameraClient(bridge.cameraPort());
  LoopbackClient roverClient(bridge.roverPort());
  roverClient.send(frameCommand("Follow"));
  const std::function<long()> steered = [&]() -> long {
    if (fullRate) return rig.rover->bytes() / STEER_PACKET_SIZE;
    return static_cast<long>(sim.countOutput("02 06 FF\n"));
  };
  if (!waitUntil([&] { return steered() > 20; }, std::chrono::seconds(20))) {
    state.SkipWithError("the rover is not steered");
    return;
  }

  measure(state, bridge, steered);

  roverClient.send(frameCommand("Stop"));
  bridge.terminate();
  if (!fullRate) sim.terminate();
}

BENCHMARK(BM_FollowCpu)
    ->ArgName("full_rate")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
