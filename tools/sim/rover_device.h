// The simulated rover controller on its line: reads packets,
// keeps the values, reports every packet and change on standard output and
// answers a status request with the status report.
#pragma once

#include <atomic>

#include "tools/sim/device_line.h"
#include "tools/sim/shared_servos.h"
#include "tools/sim/wire_log.h"

namespace sim {

struct RoverDeviceOptions {
  DeviceLine* line = nullptr;  // where it reads and writes
  bool paced = true;           // 115200 baud output
  bool silent = false;         // answers nothing
  WireTap wire;                // where its bytes are logged (nowhere by default)
};

// Runs until stop is set (looked at every few milliseconds). servos, when
// not null, receives pan and tilt as they change. REQUIRES: the objects
// outlive the call.
void runRoverDevice(const RoverDeviceOptions& options, SharedServos* servos,
                    const std::atomic<bool>& stop);

}  // namespace sim
