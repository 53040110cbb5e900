// Frame dumps and colour tracking through the bridge.
//
// BM_FrameDump: a full-size frame (80 x 143) from the paced simulated camera
// (--frame-delay 0: the frame follows the ACK at once), from the moment the
// client sends "DF" until the dump client has the whole frame.
//   wire_s          the bytes' own time on the line: "DF\r", "ACK\r", the
//                   34402-byte frame and ':', 86.8 us each
//   wall_over_wire  the dump's wall time over the wire time (target: at
//                   most 1.01)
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

#include "camera/tracking_record.h"
#include "platform/child_process.h"
#include "platform/pty.h"
#include "servers/framing.h"
#include "tests/support/loopback_client.h"
#include "tests/support/processes.h"
#include "tests/support/wait_until.h"
#include "tools/sim/synthetic_scene.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr double BYTE_TIME_S = 10.0 / 115200;  // 8N1: ten bits a byte
constexpr auto TRACKING_WINDOW = 5s;  // CPU time comes in 10 ms ticks

std::string framed(const std::string& text) {
  const auto bytes = frameCommand(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return std::string(bytes.begin(), bytes.end());
}

// Debug, camera, dump and tracking clients, each taken by the bridge.
struct Clients {
  std::unique_ptr<LoopbackClient> debug, camera, dump, track;

  bool connect(const BridgeProcess& bridge) {
    debug = std::make_unique<LoopbackClient>(bridge.debugPort());
    camera = std::make_unique<LoopbackClient>(bridge.cameraPort());
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
      camera->send(framed("hello"));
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
  if (!sim.startSim({"--frame-delay", "0"}) || !bridge.startBridge(sim) || !clients.connect(bridge)) {
    state.SkipWithError("the bridge and simulator did not come up");
    return;
  }
  const size_t frameBytes = 4 + sim::syntheticFrameSize(80, 143) + 1;
  const double wireSeconds = static_cast<double>(3 + frameBytes) * BYTE_TIME_S;
  for (auto _ : state) {
    clients.dump->clear();
    const double cpuBefore = platform::cpuSeconds(bridge.pid());
    const auto start = Clock::now();
    clients.camera->send(framed("DF"));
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

// A camera that answers every command line with "ACK\r:" and, after a
// tracking command, streams tracking packets of a centred target at the
// full line rate until a carriage return comes.
class FullRateTrackingCamera {
 public:
  explicit FullRateTrackingCamera(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~FullRateTrackingCamera() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    const auto packet = makeTrackingPacket('M', 40, 72, 30, 60, 50, 84, 20, 200);
    std::string line;
    bool streaming = false;
    long sent = 0;
    Clock::time_point streamStart;
    while (!stop_) {
      char buffer[256];
      const long got = platform::readSome(fd_, buffer, sizeof buffer, 1);
      for (long i = 0; i < got; ++i) {
        if (buffer[i] != '\r') {
          line += buffer[i];
          continue;
        }
        if (streaming) {
          streaming = false;
          platform::writeAll(fd_, ":", 1);
        } else if (line.rfind("TC", 0) == 0) {
          platform::writeAll(fd_, "ACK\r", 4);
          streaming = true;
          streamStart = Clock::now();
          sent = 0;
        } else {
          platform::writeAll(fd_, "ACK\r:", 5);
        }
        line.clear();
      }
      if (!streaming) continue;
      // Whole packets, kept to the line's pace against the clock.
      const double elapsed = std::chrono::duration<double>(Clock::now() - streamStart).count();
      const long due = static_cast<long>(elapsed / BYTE_TIME_S) / TRACKING_PACKET_SIZE;
      for (; sent < due; ++sent) platform::writeAll(fd_, packet.data(), packet.size());
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads and drops whatever the rover is sent.
class RoverDrain {
 public:
  explicit RoverDrain(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~RoverDrain() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    char buffer[4096];
    while (!stop_) platform::readSome(fd_, buffer, sizeof buffer, 10);
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_TrackingCpu(benchmark::State& state) {
  const bool fullRate = state.range(0) == 1;
  SimProcess sim;
  platform::Pty cameraPty, roverPty;
  std::unique_ptr<FullRateTrackingCamera> camera;
  std::unique_ptr<RoverDrain> rover;
  BridgeProcess bridge;
  bool started;
  if (fullRate) {
    if (!cameraPty.open().ok || !roverPty.open().ok) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    camera = std::make_unique<FullRateTrackingCamera>(cameraPty.master());
    rover = std::make_unique<RoverDrain>(roverPty.master());
    BridgeOptions options;
    options.devices = {{"COM4:", cameraPty.slavePath()}, {"COM1:", roverPty.slavePath()}};
    started = bridge.startBridge(options);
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

  clients.camera->send(framed(std::string("TR ") + char(145) + char(115) + "TC 200 240 0 40 0 40\r"));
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
  clients.camera->send(framed("STOPTRACK"));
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
