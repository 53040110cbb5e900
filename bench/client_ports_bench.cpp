// The client ports from outside: how soon a new client is announced, and how
// often the bridge wakes while nothing happens.
//
// Reported:
//   median_announce_ms, p99_announce_ms
//                         from a rover client's connect until the debug
//                         client has "Rover Processing Started" (the port
//                         takes the client, the rover server announces it)
//   idle_wakeups_per_s_listening, idle_wakeups_per_s_connected
//                         context switches of all the bridge's threads per
//                         second over 10 s without traffic: with no client,
//                         and with a client on each of the five ports
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "platform/child_process.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"

namespace {

using testing_support::BridgeProcess;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using Clock = std::chrono::steady_clock;

constexpr int CONNECTIONS = 100;
constexpr auto IDLE_WINDOW = std::chrono::seconds(10);

double wakeupsPerSecond(pid_t pid) {
  const long before = platform::contextSwitches(pid);
  std::this_thread::sleep_for(IDLE_WINDOW);
  const long after = platform::contextSwitches(pid);
  return static_cast<double>(after - before) / std::chrono::duration<double>(IDLE_WINDOW).count();
}

void BM_ClientPorts(benchmark::State& state) {
  SimProcess sim;
  BridgeProcess bridge;
  if (!sim.startSim() || !bridge.startBridge(sim)) {
    state.SkipWithError("marlquin-sim or marlquin did not start");
    return;
  }
  // Settled: the start-up's traces and retries are over.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idleListening = wakeupsPerSecond(bridge.pid());

  LoopbackClient debug(bridge.debugPort());
  // Taken once an empty console line comes back in the trace.
  for (int attempt = 0;
       !debug.waitFor("Processing Debug Command \r\n", std::chrono::milliseconds(200)); ++attempt) {
    if (attempt == 50) {
      state.SkipWithError("the debug client is not served");
      return;
    }
    debug.send(std::string("\r\n"));
  }
  debug.clear();

  std::vector<double> announceMs;
  for (auto _ : state) {
    const auto connecting = Clock::now();
    auto rover = std::make_unique<LoopbackClient>(bridge.roverPort());
    const bool announced = debug.waitFor("Rover Processing Started\r\n");
    const auto done = Clock::now();
    if (!rover->connected() || !announced) {
      state.SkipWithError("the rover client was not announced");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(done - connecting).count();
    state.SetIterationTime(ms / 1e3);
    announceMs.push_back(ms);
    rover.reset();
    debug.waitFor("Rover No longer connected\r\n");
    debug.clear();
  }

  std::vector<std::unique_ptr<LoopbackClient>> others;
  for (int port :
       {bridge.cameraPort(), bridge.roverPort(), bridge.portBase() + 3, bridge.portBase() + 4}) {
    others.push_back(std::make_unique<LoopbackClient>(port));
  }
  debug.drainFor(std::chrono::milliseconds(500));  // the four announcements
  const double idleConnected = wakeupsPerSecond(bridge.pid());

  state.counters["median_announce_ms"] = percentile(announceMs, 0.5);
  state.counters["p99_announce_ms"] = percentile(announceMs, 0.99);
  state.counters["idle_wakeups_per_s_listening"] = idleListening;
  state.counters["idle_wakeups_per_s_connected"] = idleConnected;
  bridge.terminate();
  sim.terminate();
}

BENCHMARK(BM_ClientPorts)->Iterations(CONNECTIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
