#include "camera/camera_quiet.h"

#include <algorithm>
#include <chrono>

void bringCameraQuiet(SerialPort* port, const std::function<bool()>& stop) {
  if (port == nullptr || port->handle.load() != PortHandle::Open) return;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto limit = start + std::chrono::milliseconds(CAMERA_QUIET_LIMIT_MS);
  const auto quiet = std::chrono::milliseconds(CAMERA_QUIET_MS);
  writeByte(port, '\r');
  auto lastByte = start;
  for (;;) {
    flush(port);  // what came so far is of no use to anyone
    const auto now = Clock::now();
    const auto until = std::min(lastByte + quiet, limit);
    if (now >= until || stop()) break;
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
    if (waitForByte(port, static_cast<long>(wait.count()))) lastByte = Clock::now();
  }
  flush(port);
}
