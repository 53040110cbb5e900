// The pan and tilt that the simulated rover controller was last told, read
// by the simulated camera so that its scene follows the servos. Atomic
// values: written by the rover's thread, read by the camera's.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

struct SharedServos {
  std::atomic<uint8_t> pan{128};
  std::atomic<uint8_t> tilt{128};
};

}  // namespace sim
