// The simulated camera on its line: answers commands, streams
// tracking packets, dumps frames, and reports what it received on standard
// output.
#pragma once

#include <atomic>

#include "tools/sim/device_line.h"
#include "tools/sim/shared_servos.h"
#include "tools/sim/wire_log.h"

namespace sim {

struct CameraDeviceOptions {
  DeviceLine* line = nullptr;  // where it reads and writes
  bool paced = true;           // 115200 baud output
  bool silent = false;         // answers nothing
  int frameDelayMs = -1;       // pause before a dumped frame; -1: until the next frame
  int frameColumns = 80;       // size of a dumped frame
  int frameRows = 143;
  double lineColumn = -1;  // a fixed line for line following; -1: a moving line
  int streamForMs = -1;    // a stream's packets stop after this long; -1: never
  WireTap wire;            // where its bytes are logged (nowhere by default)
};

// Runs until stop is set (looked at every few milliseconds, also inside a
// dump). servos, when not null, gives the pan and tilt the scene is seen
// with; without it the camera looks from the servos' middle positions.
// REQUIRES: the objects outlive the call.
void runCameraDevice(const CameraDeviceOptions& options, const SharedServos* servos,
                     const std::atomic<bool>& stop);

}  // namespace sim
