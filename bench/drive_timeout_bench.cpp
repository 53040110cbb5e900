// The driver's time-out: `marlquin --drive-timeout 500`, a rover client
// that sends one drive and then nothing, and the rover's line played here
// on a pseudo-terminal, so that the stop packet is timed as it arrives on
// the line.
//
// Reported per drive (milliseconds), over the iterations:
//   median_ms, worst_ms    from the client's send of its last message to
//                          the stop packet's last byte on the rover's line
//   median_beyond_ms, worst_beyond_ms
//                          the same less the set time-out (target: within
//                          100 ms)
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "platform/pty.h"
#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"

namespace {

using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::LoopbackClient;
using Clock = std::chrono::steady_clock;

constexpr int TIMEOUT_MS = 500;
constexpr int DRIVES = 20;

// Reads the rover's line into *line until it holds packet (after `from`),
// for at most boundMs.
bool lineReceives(int master, const RoverPacket& packet, std::string* line, size_t from,
                  int boundMs) {
  const std::string wanted(packet.bytes.begin(), packet.bytes.end());
  const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  while (line->find(wanted, from) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    char buffer[256];
    const long got = platform::readSome(master, buffer, sizeof buffer, 5);
    if (got > 0) line->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

void BM_DriveTimeout(benchmark::State& state) {
  platform::Pty camera, rover;
  if (!camera.open().ok || !rover.open().ok) {
    state.SkipWithError("no pseudo-terminals");
    return;
  }
  BridgeProcess bridge;
  BridgeOptions options;
  options.devices = {{"COM4:", camera.slavePath()}, {"COM1:", rover.slavePath()}};
  options.extraArgs = {"--drive-timeout", std::to_string(TIMEOUT_MS)};
  if (!bridge.startBridge(options)) {
    state.SkipWithError("marlquin did not start");
    return;
  }
  LoopbackClient client(bridge.roverPort());
  // Served once a message that is no command is answered with its status.
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    client.clear();
    client.send(frameCommand(""));
    served =
        client.readUntil([](const std::string& r) { return r.size() >= STATUS_MESSAGE_SIZE * 1u; },
                         std::chrono::milliseconds(200));
  }
  if (!served) {
    state.SkipWithError("the bridge does not serve the rover client");
    return;
  }

  const RoverPacket drive = makeDrivePacket(80);
  const RoverPacket stop = makeDrivePacket(0);
  const std::string command =
      frameCommand("RM " + std::string(drive.bytes.begin(), drive.bytes.end()));
  std::string line;
  std::vector<double> latencies;
  for (auto _ : state) {
    const size_t from = line.size();
    const auto sent = Clock::now();
    client.send(command);
    if (!lineReceives(rover.master(), drive, &line, from, 5000) ||
        !lineReceives(rover.master(), stop, &line, from, 10 * TIMEOUT_MS)) {
      state.SkipWithError("no drive, or no stop packet after it");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    state.SetIterationTime(ms / 1e3);
    latencies.push_back(ms);
  }
  state.counters["median_ms"] = percentile(latencies, 0.5);
  state.counters["worst_ms"] = percentile(latencies, 1.0);
  state.counters["median_beyond_ms"] = percentile(latencies, 0.5) - TIMEOUT_MS;
  state.counters["worst_beyond_ms"] = percentile(latencies, 1.0) - TIMEOUT_MS;
  bridge.terminate();
}

BENCHMARK(BM_DriveTimeout)->Iterations(DRIVES)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
