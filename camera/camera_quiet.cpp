#include "camera/camera_quiet.h"

#include "serial/device_wait.h"
#include "state/bridge_state.h"

namespace {

bool usable(SerialPort* port) { return port != nullptr && port->handle.load() == PortHandle::Open; }

}  // namespace

void dropUntilQuiet(SerialPort* port, const StopCondition& stop,
                    std::chrono::steady_clock::duration limit) {
  // A shutdown leaves the ring to the port's close.
  if (!usable(port) || stop.holds()) return;
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  DeviceWait wait(port, stop, CAMERA_QUIET_TIME);
  wait.restartAtEachByte();
  // Each wake-up brings bytes (what came is of no use to anyone); the wait
  // ends once the camera has been silent long enough, or at the stop.
  while (Clock::now() < until && wait.forBytes()) flush(port);
  flush(port);
}

void bringCameraQuiet(SerialPort* port, const StopCondition& stop) {
  if (!usable(port)) return;
  writeByte(port, '\r');
  dropUntilQuiet(port, stop, CAMERA_QUIET_LIMIT);
}

int quietCameraCompletion() {
  dropUntilQuiet(cameraPort.load().get(), bridgeStopCondition(), CAMERA_ANSWERS_LIMIT);
  return 0;
}
