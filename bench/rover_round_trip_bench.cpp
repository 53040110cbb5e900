// An "RM " round trip through the bridge to the paced simulated rover: a
// client sends a status request, the com2 dispatcher writes it, the relay
// collects the 31 bytes of the report that the rover sends at 115200 baud
// and the client gets them framed.
//
// Reported per round trip (microseconds):
//   wire_us               the answer's own time on the line (the bytes
//                         relayed, 86.8 us each; the request itself crosses
//                         the pseudo-terminal unpaced)
//   median_beyond_wire_us, p99_beyond_wire_us
//                         the round trip less the wire time: what the bridge
//                         adds (target: a median below 300 us, with and
//                         without the debug client). The relay wakes at each
//                         byte, so nothing of its time budget is spent while
//                         bytes wait in the ring.
//   median_empty_polls    (with the debug client only) the count in the
//                         relay's "timeout = N" trace: the 2 ms poll periods
//                         that the rover's silence began
//   idle_cpu_pct          the bridge's CPU over 6 s without commands, in
//                         percent of one core
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "platform/child_process.h"
#include "platform/serial_device.h"
#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "rover/rover_relay.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"

namespace {

using testing_support::BridgeProcess;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using Clock = std::chrono::steady_clock;

constexpr double BYTE_TIME_US = 1e6 * 10 / 115200;  // 8N1: ten bits a byte
constexpr int ROUND_TRIPS = 300;
// CPU time is counted in clock ticks (10 ms): over 6 s that resolves 0.17%.
constexpr auto IDLE_WINDOW = std::chrono::seconds(6);

// The first complete reply in received, if any.
bool firstReply(const std::string& received, std::vector<uint8_t>* out) {
  ReplyDecoder decoder;
  for (unsigned char c : received) {
    if (decoder.feed(c) == ReplyDecoder::Event::Reply) {
      *out = decoder.reply();
      return true;
    }
  }
  return false;
}

// The empty polls the relay made before the 31st byte, from its trace.
int pollsTraced(LoopbackClient& debug) {
  const std::string done = "Rover is done sending data. timeout = ";
  if (!debug.readUntil([&](const std::string& r) {
        const size_t at = r.find(done);
        return at != std::string::npos && r.find("\r\n", at) != std::string::npos;
      })) {
    return -1;
  }
  const int polls = std::atoi(debug.received().c_str() + debug.received().find(done) + done.size());
  debug.clear();
  return polls;
}

// Arg 0: no debug client (the traces are dropped); 1: a debug client reads
// every trace, as while someone watches the console.
void BM_RoverRoundTrip(benchmark::State& state) {
  const bool withDebug = state.range(0) == 1;
  SimProcess sim;
  BridgeProcess bridge;
  if (!sim.startSim()) {
    state.SkipWithError("marlquin-sim did not start");
    return;
  }
  if (!bridge.startBridge(sim)) {
    state.SkipWithError("marlquin did not start");
    return;
  }
  std::unique_ptr<LoopbackClient> debug;
  if (withDebug) debug = std::make_unique<LoopbackClient>(bridge.debugPort());
  LoopbackClient rover(bridge.roverPort());
  // Served once a flush is answered (and, with the debug client, traced).
  for (int attempt = 0;; ++attempt) {
    rover.clear();
    rover.send(frameCommand("FM"));
    std::vector<uint8_t> reply;
    rover.readUntil([&](const std::string& r) { return firstReply(r, &reply); },
                    std::chrono::seconds(2));
    if (!reply.empty() &&
        (!debug || debug->waitFor("Flushing Rover", std::chrono::milliseconds(200))))
      break;
    if (attempt == 50) {
      state.SkipWithError("the bridge does not serve the rover client");
      return;
    }
  }
  if (debug) debug->clear();

  const RoverPacket request = makeRoverValues(0, 0, 0, 0, 0);
  const std::string command =
      frameCommand("RM " + std::string(request.bytes.begin(), request.bytes.end()));
  const std::string flushCommand = frameCommand("FM");
  std::vector<double> beyondWire, emptyPolls;
  double wireUs = 0;

  for (auto _ : state) {
    rover.clear();
    const auto sent = Clock::now();
    rover.send(command);
    std::vector<uint8_t> reply;
    const bool got = rover.readUntil([&](const std::string& r) { return firstReply(r, &reply); });
    const auto done = Clock::now();
    if (!got || reply.size() != ROVER_REPLY_BYTES) {
      state.SkipWithError("no framed answer of 31 bytes");
      break;
    }
    const double roundTripUs = std::chrono::duration<double, std::micro>(done - sent).count();
    state.SetIterationTime(roundTripUs / 1e6);

    wireUs = ROVER_REPLY_BYTES * BYTE_TIME_US;
    beyondWire.push_back(roundTripUs - wireUs);
    if (debug) {
      const int polls = pollsTraced(*debug);
      if (polls >= 0) emptyPolls.push_back(polls);
    }

    // Untimed: a flush between requests, as a client would send one.
    rover.clear();
    rover.send(flushCommand);
    rover.readUntil([&](const std::string& r) { return firstReply(r, &reply); });
    if (debug)
      debug->waitFor("Sending Data on tcpip5001\r\nData being sent is: -1 55 3 -1 55 \r\n");
    if (debug) debug->clear();
  }

  // The bridge between commands: every thread waiting.
  const pid_t pid = bridge.pid();
  const double cpuBefore = platform::cpuSeconds(pid);
  std::this_thread::sleep_for(IDLE_WINDOW);
  const double cpuAfter = platform::cpuSeconds(pid);
  const double window = std::chrono::duration<double>(IDLE_WINDOW).count();

  state.counters["wire_us"] = wireUs;
  state.counters["median_beyond_wire_us"] = percentile(beyondWire, 0.5);
  state.counters["p99_beyond_wire_us"] = percentile(beyondWire, 0.99);
  if (debug) {
    state.counters["median_empty_polls"] = percentile(emptyPolls, 0.5);
  }
  state.counters["idle_cpu_pct"] = 100.0 * (cpuAfter - cpuBefore) / window;
  bridge.terminate();
  sim.terminate();
}

// The floor under BM_RoverRoundTrip on this machine: the same request to
// the same simulated rover, written straight to its line and the report
// read straight from it, with no bridge and no TCP in between. What
// BM_RoverRoundTrip measures beyond this is the bridge's own share.
void BM_RoverRoundTripWithoutBridge(benchmark::State& state) {
  SimProcess sim;
  if (!sim.startSim()) {
    state.SkipWithError("marlquin-sim did not start");
    return;
  }
  int error = 0;
  const std::unique_ptr<platform::SerialDevice> line =
      platform::SerialDevice::open(sim.roverPath(), &error);
  if (!line || !line->configureLine().ok) {
    state.SkipWithError("the simulated rover's line did not open");
    return;
  }
  const RoverPacket request = makeRoverValues(0, 0, 0, 0, 0);
  const auto readReport = [&] {
    uint8_t byte;
    int got = 0;
    while (got < ROVER_REPLY_BYTES && line->readByte(&byte, 2000) == 1) ++got;
    return got;
  };
  std::vector<double> beyondWire;
  const double wireUs = ROVER_REPLY_BYTES * BYTE_TIME_US;
  for (auto _ : state) {
    const auto sent = Clock::now();
    if (!line->writeBytes(request.bytes.data(), static_cast<int>(request.bytes.size()), 1000) ||
        readReport() != ROVER_REPLY_BYTES) {
      state.SkipWithError("no report of 31 bytes");
      break;
    }
    const double roundTripUs =
        std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    state.SetIterationTime(roundTripUs / 1e6);
    beyondWire.push_back(roundTripUs - wireUs);
  }
  state.counters["wire_us"] = wireUs;
  state.counters["median_beyond_wire_us"] = percentile(beyondWire, 0.5);
  state.counters["p99_beyond_wire_us"] = percentile(beyondWire, 0.99);
  sim.terminate();
}

BENCHMARK(BM_RoverRoundTripWithoutBridge)
    ->Iterations(ROUND_TRIPS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RoverRoundTrip)
    ->ArgName("debug_client")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(ROUND_TRIPS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
