// RoverPacket: the 9-byte command of the rover's motor and servo controller.
//
//   0xFF, drive, steering, spare (0), pan, tilt, mask, checksum, 0xFF
//
// The mask marks which value bytes carry a value (bit 0 drive .. bit 4 tilt);
// the checksum is bytes 1..6 summed modulo 256, the mask included. Sent as
// is, without escaping: any byte but the marks may itself be 0xFF.
// Pure code, shared by the bridge, the simulated controller and the client.
#pragma once

#include <array>
#include <cstdint>

constexpr int ROVER_PACKET_SIZE = 9;
constexpr uint8_t ROVER_PACKET_MARK = 0xFF;

// Mask bits, one per value byte.
constexpr uint8_t MASK_DRIVE = 0x01, MASK_STEERING = 0x02, MASK_SPARE = 0x04, MASK_PAN = 0x08,
                  MASK_TILT = 0x10;

struct RoverPacket {
  std::array<uint8_t, ROVER_PACKET_SIZE> bytes{};
};

// Each value is taken as its low 8 bits, without a range test. The mask gets
// the bit of every value whose low 8 bits are not zero, so a zero is never
// marked as present.
RoverPacket makeRoverValues(int drive, int steering, int byte3, int pan, int tilt);
// Bytes 1..6 as given, low 8 bits each (byte 6 is the mask, not computed).
RoverPacket makeRoverPacket(int b1, int b2, int b3, int b4, int b5, int b6);
// FF v 00 00 00 00 01 c FF, c = (v + 1) mod 256; makeDrivePacket(0) is the
// stop packet. A value with low 8 bits zero (256) gives the stop packet too.
RoverPacket makeDrivePacket(int value);
// FF 00 v 00 00 00 02 c FF, c = (v + 2) mod 256; makeSteerPacket(0) is
// straight ahead.
RoverPacket makeSteerPacket(int value);

// The checksum of bytes[1..6]. REQUIRES: bytes holds at least 7 bytes.
uint8_t roverChecksum(const uint8_t* bytes);

// A packet as the controller reads it.
struct RoverCommand {
  uint8_t drive, steering, spare, pan, tilt, mask;
};
// True when bytes[0..8] has both marks and a correct checksum; then *out
// (when not null) holds bytes 1..6. REQUIRES: bytes holds 9 bytes.
bool parseRoverPacket(const uint8_t* bytes, RoverCommand* out);

// Calls take(command) for each packet in bytes[0..length) as the controller
// reads a block: from a 0xFF, nine bytes that check are a packet and the
// search goes on after them; otherwise it goes on at the next byte. A packet
// cut off by the block's end is not taken.
template <typename Take>
void forEachRoverPacket(const uint8_t* bytes, int length, Take take) {
  for (int at = 0; at + ROVER_PACKET_SIZE <= length;) {
    RoverCommand command;
    if (bytes[at] == ROVER_PACKET_MARK && parseRoverPacket(bytes + at, &command)) {
      take(command);
      at += ROVER_PACKET_SIZE;
    } else {
      ++at;
    }
  }
}
