// marlquin-sim: the simulated camera and rover controller on
// pseudo-terminals, or on serial ports the user names. See
// tools/sim/README.md.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.h"
#include "platform/signals.h"
#include "platform/sys_error.h"
#include "protocol/hex_bytes.h"
#include "tools/sim/camera_device.h"
#include "tools/sim/device_line.h"
#include "tools/sim/event_log.h"
#include "tools/sim/replay.h"
#include "tools/sim/rover_device.h"
#include "tools/sim/rover_link.h"
#include "tools/sim/serial_port_line.h"
#include "tools/sim/shared_servos.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/wire_log.h"

namespace {

// Where one device reads and writes, and the name that tells the bridge
// where to find it.
struct DeviceEnd {
  // The serial port named (one end of a null-modem pair), or else a new
  // pseudo-terminal. False with *error.
  bool open(const char* device, const std::string& port, std::string* error) {
    if (!port.empty()) {
      line = sim::SerialPortLine::open(device, port, error);
      shownName = port;
      return line != nullptr;
    }
    // The slave stays open in this process, so the device never sees a
    // hang-up while the bridge has it closed (between its restarts).
    const platform::SysResult opened = pty.open(true);
    if (!opened.ok) {
      *error = platform::sysErrorText("Unable to open a pseudo-terminal", opened.error) +
               " (give the " + device + " a serial port with --" + device + "-port)";
      return false;
    }
    line = std::make_unique<sim::PtyMasterLine>(pty.master());
    shownName = pty.slavePath();
    return true;
  }

  platform::Pty pty;
  std::unique_ptr<sim::DeviceLine> line;
  std::string shownName;
};

}  // namespace

int main(int argc, char** argv) {
  sim::SimOptions options;
  std::string error;
  if (!sim::parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "marlquin-sim: %s\n%s", error.c_str(), sim::simUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::simUsage().c_str(), stdout);
    return 0;
  }
  sim::ReplayScript replay;
  if (!options.replayPath.empty() && !sim::loadReplay(options.replayPath, &replay, &error)) {
    std::fprintf(stderr, "marlquin-sim: %s\n", error.c_str());
    return 1;
  }
  sim::WireLog wireLog;
  if (!options.wireLogFolder.empty() && !wireLog.open(options.wireLogFolder, &error)) {
    std::fprintf(stderr, "marlquin-sim: %s\n", error.c_str());
    return 1;
  }
  sim::WireLog* const wire = options.wireLogFolder.empty() ? nullptr : &wireLog;
  platform::blockTerminationSignals();

  DeviceEnd cameraEnd, roverEnd;
  if (options.camera && !cameraEnd.open("camera", options.cameraPort, &error)) {
    std::fprintf(stderr, "marlquin-sim: %s\n", error.c_str());
    return 1;
  }
  if (options.camera) sim::printEvent("camera " + cameraEnd.shownName);
  if (options.rover && !roverEnd.open("rover", options.roverPort, &error)) {
    std::fprintf(stderr, "marlquin-sim: %s\n", error.c_str());
    return 1;
  }
  if (options.rover) sim::printEvent("rover " + roverEnd.shownName);

  std::atomic<bool> stop{false};
  sim::SharedServos servos;
  std::vector<std::thread> devices;
  sim::CameraDeviceOptions cameraOptions;
  cameraOptions.line = cameraEnd.line.get();
  cameraOptions.paced = options.paced;
  cameraOptions.silent = options.silentCamera;
  cameraOptions.frameDelayMs = options.frameDelayMs;
  cameraOptions.frameColumns = options.frameColumns;
  cameraOptions.frameRows = options.frameRows;
  cameraOptions.lineColumn = options.lineColumn;
  cameraOptions.streamForMs = options.streamForMs;
  sim::RoverDeviceOptions roverOptions;
  roverOptions.line = roverEnd.line.get();
  roverOptions.paced = options.paced;
  roverOptions.silent = options.silentRover;
  cameraOptions.wire = {wire, sim::WireStream::CameraIn, sim::WireStream::CameraOut};
  roverOptions.wire = {wire, sim::WireStream::RoverIn, sim::WireStream::RoverOut};
  const sim::SharedServos* cameraServos = options.rover ? &servos : nullptr;
  if (!options.replayPath.empty()) {
    // The recording answers; what the bridge sends the rover is reported as
    // the simulated rover reports its packets.
    if (options.camera) {
      devices.emplace_back([&] {
        sim::runReplayDevice(
            *cameraOptions.line, "camera", replay.camera, cameraOptions.wire,
            [](const uint8_t*, size_t) {}, stop);
      });
    }
    if (options.rover) {
      devices.emplace_back([&] {
        sim::RoverLinkReader reader;
        std::vector<sim::RoverLinkEvent> events;
        auto report = [&](const uint8_t* bytes, size_t length) {
          events.clear();
          for (size_t i = 0; i < length; ++i) reader.feed(bytes[i], &events);
          for (const sim::RoverLinkEvent& event : events) {
            if (event.kind == sim::RoverLinkEvent::Kind::packet) {
              sim::printEvent("rover packet " + hexBytes(event.bytes));
            }
          }
        };
        sim::runReplayDevice(*roverOptions.line, "rover", replay.rover, roverOptions.wire, report,
                             stop);
      });
    }
  } else {
    if (options.camera)
      devices.emplace_back([&] { sim::runCameraDevice(cameraOptions, cameraServos, stop); });
    if (options.rover)
      devices.emplace_back([&] { sim::runRoverDevice(roverOptions, &servos, stop); });
  }
  sim::printEvent("ready");

  platform::waitForTerminationSignal();
  stop.store(true);
  for (std::thread& device : devices) device.join();
  return 0;
}
