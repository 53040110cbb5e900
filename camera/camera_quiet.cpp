#include "camera/camera_quiet.h"

#include <chrono>

#include "serial/device_wait.h"

void bringCameraQuiet(SerialPort* port, const StopCondition& stop) {
  if (port == nullptr || port->handle.load() != PortHandle::Open) return;
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + CAMERA_QUIET_LIMIT;
  DeviceWait wait(port, stop, CAMERA_QUIET_TIME);
  wait.restartAtEachByte();
  writeByte(port, '\r');
  // Each wake-up brings bytes (what came is of no use to anyone); the wait
  // ends once the camera has been silent long enough, or at the stop.
  while (Clock::now() < limit && wait.forBytes()) flush(port);
  flush(port);
}
