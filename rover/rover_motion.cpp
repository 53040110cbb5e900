#include "rover/rover_motion.h"

#include <atomic>

#include "protocol/rover_packet.h"

namespace {

std::atomic<int8_t> lastDrive{0};
std::atomic<int8_t> lastSteering{0};

}  // namespace

void noteRoverWrite(const uint8_t* bytes, int length) {
  forEachRoverPacket(bytes, length, [](const RoverCommand& command) {
    if ((command.mask & MASK_DRIVE) != 0) lastDrive = static_cast<int8_t>(command.drive);
    if ((command.mask & MASK_STEERING) != 0) lastSteering = static_cast<int8_t>(command.steering);
  });
}

RoverMotion lastRoverMotion() { return {lastDrive.load(), lastSteering.load()}; }
