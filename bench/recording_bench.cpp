// What recording a session costs the bridge.
//
// BM_RecordingCpu: the bridge's CPU while the camera line runs at its full
// 115200 baud (11.5 kB a second, every byte recorded), without (record:0)
// and with (record:1) --record.
//   load:0  a camera played here streams tracking packets back to back
//           (1152 a second; a record to the tracking client for every
//           second one)
//   load:1  frame dumps back to back from the paced simulated camera
//           (34407 bytes in about 3 s each, every one also an image
//           message in the file)
//   cpu_pct         the bridge's CPU over the window, percent of one core
//                   (target: recording adds at most 3)
//   records_per_s   tracking records the client got (load:0)
//   frame_kb_per_s  frame bytes the dump client got (load:1)
//   file_kb_per_s   how fast the recording grows (record:1)
//
// BM_CameraRoundTripRecording: two bridges on two paced simulators, one of
// them recording, asked in turn ("RC GV" and its answer) in the same run,
// so that both meet the same load on the machine.
//   median_ms_off, median_ms_on, p99_ms_off, p99_ms_on
//   on_over_off     median with recording over median without (target: at
//                   most 1.05)
//
// BM_FollowRecordingSize: line following on the simulator (17 rectangle
// packets and so 17 steering packets a second, the line moving), recorded
// for a while; the file's size over the time gives the size of an hour.
//   steered_per_s   steering packets the rover got per second
//   file_mb         the recording after the window
//   mb_per_hour     extrapolated to one hour (target: at most 20)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/link_rate_devices.h"
#include "bench/percentile.h"
#include "platform/child_process.h"
#include "protocol/framing.h"
#include "protocol/tracking_record.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/temp_folder.h"
#include "testbed/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using testing_support::TempFolder;
using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr auto CPU_WINDOW = 10s;  // CPU time comes in 10 ms ticks
constexpr int ROUND_TRIPS = 400;  // for each bridge
constexpr auto FOLLOW_WINDOW = 30s;

// A camera client that the camera server serves (an unknown message is
// sent until its trace comes back on the debug port).
bool connectCamera(const BridgeProcess& bridge, std::unique_ptr<LoopbackClient>* debug,
                   std::unique_ptr<LoopbackClient>* camera) {
  *debug = std::make_unique<LoopbackClient>(bridge.debugPort());
  *camera = std::make_unique<LoopbackClient>(bridge.cameraPort());
  for (int attempt = 0; attempt < 50; ++attempt) {
    (*camera)->send(frameCommand("hello"));
    if ((*debug)->waitFor("Processing Camera Command hello\r\n", 200ms)) return true;
  }
  return false;
}

// The camera line kept busy for a window: tracking at the full rate, or
// frame dumps one after the other.
class CameraLoad {
 public:
  virtual ~CameraLoad() = default;
  // The bridge, started; false when something did not come up.
  virtual bool start(BridgeProcess* bridge, const std::vector<std::string>& bridgeArgs) = 0;
  // Keeps the line busy for the window; what it delivered (tracking
  // records, or frame bytes).
  virtual double runFor(std::chrono::seconds window) = 0;
  virtual void end() = 0;
};

class TrackingLoad : public CameraLoad {
 public:
  bool start(BridgeProcess* bridge, const std::vector<std::string>& bridgeArgs) override {
    const auto packet = makeTrackingPacket('M', 40, 72, 30, 60, 50, 84, 20, 200);
    if (!rig_.start(std::vector<uint8_t>(packet.begin(), packet.end()), bridge, bridgeArgs) ||
        !connectCamera(*bridge, &debug_, &camera_)) {
      return false;
    }
    track_ = std::make_unique<LoopbackClient>(bridge->trackPort());
    if (!debug_->waitFor("Tracking Processing Started\r\n")) return false;
    // The debug client is let go: its trace would be part of the cost (the
    // recording keeps the trace all the same).
    debug_.reset();
    camera_->send(
        frameCommand(std::string("TR ") + char(145) + char(115) + "TC 200 240 0 40 0 40\r"));
    return track_->readUntil([](const std::string& got) { return got.size() >= 400; }, 20s);
  }
  double runFor(std::chrono::seconds window) override {
    track_->clear();
    track_->drainFor(window);
    return static_cast<double>(track_->received().size() / TRACKING_RECORD_SIZE);
  }
  void end() override { camera_->send(frameCommand("STOPTRACK")); }

 private:
  bench_support::LinkRateRig rig_;
  std::unique_ptr<LoopbackClient> debug_, camera_, track_;
};

class DumpLoad : public CameraLoad {
 public:
  bool start(BridgeProcess* bridge, const std::vector<std::string>& bridgeArgs) override {
    BridgeOptions options;
    options.extraArgs = bridgeArgs;
    if (!sim_.startSim({"--frame-delay", "0"}) || !bridge->startBridge(sim_, options) ||
        !connectCamera(*bridge, &debug_, &camera_)) {
      return false;
    }
    dump_ = std::make_unique<LoopbackClient>(bridge->dumpPort());
    if (!debug_->waitFor("Dump Frame Processing Started\r\n")) return false;
    debug_.reset();
    return true;
  }
  double runFor(std::chrono::seconds window) override {
    constexpr size_t FRAME = 4 + 34402 + 1;
    double bytes = 0;
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
      dump_->clear();
      camera_->send(frameCommand("DF"));
      if (!dump_->readUntil([](const std::string& got) { return got.size() >= FRAME; }, 30s)) {
        break;
      }
      bytes += FRAME;
    }
    return bytes;
  }
  void end() override { sim_.terminate(); }

 private:
  SimProcess sim_;
  std::unique_ptr<LoopbackClient> debug_, camera_, dump_;
};

void BM_RecordingCpu(benchmark::State& state) {
  const bool recording = state.range(1) == 1;
  TempFolder folder;
  const std::string file = folder.file("cpu.mcap");
  std::unique_ptr<CameraLoad> load;
  if (state.range(0) == 0) {
    load = std::make_unique<TrackingLoad>();
  } else {
    load = std::make_unique<DumpLoad>();
  }
  BridgeProcess bridge;
  if (!load->start(&bridge, recording ? std::vector<std::string>{"--record", file}
                                      : std::vector<std::string>{})) {
    state.SkipWithError("the bridge and its camera did not come up");
    return;
  }
  for (auto _ : state) {
    const double cpuBefore = platform::cpuSeconds(bridge.pid());
    const auto sizeBefore = recording ? std::filesystem::file_size(file) : 0;
    const auto start = Clock::now();
    const double delivered = load->runFor(CPU_WINDOW);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = platform::cpuSeconds(bridge.pid()) - cpuBefore;
    state.SetIterationTime(seconds);
    state.counters["cpu_pct"] = 100.0 * cpu / seconds;
    if (state.range(0) == 0) {
      state.counters["records_per_s"] = delivered / seconds;
    } else {
      state.counters["frame_kb_per_s"] = delivered / 1000.0 / seconds;
    }
    if (recording) {
      state.counters["file_kb_per_s"] =
          static_cast<double>(std::filesystem::file_size(file) - sizeBefore) / 1000.0 / seconds;
    }
  }
  load->end();
  bridge.terminate();
}

BENCHMARK(BM_RecordingCpu)
    ->ArgNames({"load", "record"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct RoundTripRig {
  SimProcess sim;
  BridgeProcess bridge;
  std::unique_ptr<LoopbackClient> debug, camera;
  std::vector<double> ms;

  bool start(const std::vector<std::string>& bridgeArgs) {
    BridgeOptions options;
    options.extraArgs = bridgeArgs;
    if (!sim.startSim() || !bridge.startBridge(sim, options) ||
        !connectCamera(bridge, &debug, &camera)) {
      return false;
    }
    debug.reset();  // as a client in the field: nobody reads the trace
    return true;
  }
  bool roundTrip() {
    camera->clear();
    const auto start = Clock::now();
    camera->send(frameCommand("RC GV\r"));
    if (!camera->waitFor(":", 5s)) return false;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return true;
  }
};

void BM_CameraRoundTripRecording(benchmark::State& state) {
  TempFolder folder;
  RoundTripRig off, on;
  if (!off.start({}) || !on.start({"--record", folder.file("rt.mcap")})) {
    state.SkipWithError("the bridges did not come up");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < ROUND_TRIPS; ++i) {
      // In turn, the first of each pair changing sides.
      RoundTripRig& first = i % 2 == 0 ? off : on;
      RoundTripRig& second = i % 2 == 0 ? on : off;
      if (!first.roundTrip() || !second.roundTrip()) {
        state.SkipWithError("a round trip got no answer");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double medianOff = percentile(off.ms, 0.5);
  const double medianOn = percentile(on.ms, 0.5);
  state.counters["median_ms_off"] = medianOff;
  state.counters["median_ms_on"] = medianOn;
  state.counters["p99_ms_off"] = percentile(off.ms, 0.99);
  state.counters["p99_ms_on"] = percentile(on.ms, 0.99);
  state.counters["on_over_off"] = medianOn / medianOff;
  off.bridge.terminate();
  on.bridge.terminate();
  off.sim.terminate();
  on.sim.terminate();
}

BENCHMARK(BM_CameraRoundTripRecording)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FollowRecordingSize(benchmark::State& state) {
  TempFolder folder;
  const std::string file = folder.file("follow.mcap");
  SimProcess sim;
  BridgeProcess bridge;
  BridgeOptions options;
  options.extraArgs = {"--record", file};
  if (!sim.startSim() || !bridge.startBridge(sim, options)) {
    state.SkipWithError("the bridge did not come up");
    return;
  }
  LoopbackClient debug(bridge.debugPort());
  if (!debug.connected()) {
    state.SkipWithError("no debug client");
    return;
  }
  const std::string steerMark = "rover packet FF 00 ";
  for (auto _ : state) {
    const size_t before = sim.countOutput(steerMark);
    const auto start = Clock::now();
    debug.send("Follow\r\n");
    debug.drainFor(FOLLOW_WINDOW);
    debug.send("Stop\r\n");
    debug.drainFor(1s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    bridge.terminate();  // the file gets its summary
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    state.counters["steered_per_s"] =
        static_cast<double>(sim.countOutput(steerMark) - before) / seconds;
    state.counters["file_mb"] = bytes / 1e6;
    state.counters["mb_per_hour"] = bytes / seconds * 3600 / 1e6;
  }
  sim.terminate();
}

BENCHMARK(BM_FollowRecordingSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
