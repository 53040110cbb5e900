#include "camera/camera_quiet.h"

#include <chrono>

#include "serial/device_wait.h"

constexpr int CAMERA_QUIET_MS = 100;
constexpr int CAMERA_QUIET_LIMIT_MS = 4000;  // the longest frame

void bringCameraQuiet(SerialPort* port, const StopCondition& stop) {
  if (port == nullptr || port->handle.load() != PortHandle::Open) return;
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + std::chrono::milliseconds(CAMERA_QUIET_LIMIT_MS);
  DeviceWait wait(port, stop, std::chrono::milliseconds(CAMERA_QUIET_MS));
  wait.restartAtEachByte();
  writeByte(port, '\r');
  // Each wake-up brings bytes (what came is of no use to anyone); the wait
  // ends once the camera has been silent long enough, or at the stop.
  while (Clock::now() < limit && wait.forBytes()) flush(port);
  flush(port);
}
