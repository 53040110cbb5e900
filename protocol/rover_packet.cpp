#include "protocol/rover_packet.h"

namespace {

uint8_t low8(int value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

uint8_t roverChecksum(const uint8_t* bytes) {
  unsigned sum = 0;
  for (int i = 1; i <= 6; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum % 256);
}

RoverPacket makeRoverPacket(int b1, int b2, int b3, int b4, int b5, int b6) {
  RoverPacket packet;
  packet.bytes = {ROVER_PACKET_MARK, low8(b1), low8(b2), low8(b3),         low8(b4),
                  low8(b5),          low8(b6), 0,        ROVER_PACKET_MARK};
  packet.bytes[7] = roverChecksum(packet.bytes.data());
  return packet;
}

RoverPacket makeRoverValues(int drive, int steering, int byte3, int pan, int tilt) {
  uint8_t mask = 0;
  if (low8(drive) != 0) mask |= MASK_DRIVE;
  if (low8(steering) != 0) mask |= MASK_STEERING;
  if (low8(byte3) != 0) mask |= MASK_SPARE;
  if (low8(pan) != 0) mask |= MASK_PAN;
  if (low8(tilt) != 0) mask |= MASK_TILT;
  return makeRoverPacket(drive, steering, byte3, pan, tilt, mask);
}

// Both builders give the same bytes here: a non-zero value sets its own
// mask bit, and a zero value is sent with the bit set explicitly.
RoverPacket makeDrivePacket(int value) {
  if (low8(value) != 0) return makeRoverValues(value, 0, 0, 0, 0);
  return makeRoverPacket(0, 0, 0, 0, 0, MASK_DRIVE);
}

RoverPacket makeSteerPacket(int value) {
  if (low8(value) != 0) return makeRoverValues(0, value, 0, 0, 0);
  return makeRoverPacket(0, 0, 0, 0, 0, MASK_STEERING);
}

bool parseRoverPacket(const uint8_t* bytes, RoverCommand* out) {
  if (bytes[0] != ROVER_PACKET_MARK || bytes[8] != ROVER_PACKET_MARK) return false;
  if (bytes[7] != roverChecksum(bytes)) return false;
  if (out != nullptr) *out = {bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6]};
  return true;
}
