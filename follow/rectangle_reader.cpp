#include "follow/rectangle_reader.h"

constexpr uint8_t RECTANGLE_PACKET_TAG = 'C';

namespace {

// The next byte of the camera. On an empty ring it sleeps until bytesNeeded
// bytes are there (the rest of the packet that the reader is in), so that a
// packet arriving in pieces wakes the reader once rather than per piece.
// Never more than the packet still needs, so no packet waits for the next
// one.
bool nextPacketByte(SerialPort* camera, DeviceWait& wait, int bytesNeeded, uint8_t* out) {
  for (;;) {
    if (wait.stopped()) return false;
    if (readByte(camera, out)) return true;
    if (!wait.forBytes(bytesNeeded)) return false;
  }
}

}  // namespace

bool readRectanglePacket(SerialPort* camera, DeviceWait& wait, RectanglePacket* out) {
  uint8_t byte;
  for (;;) {
    if (!nextPacketByte(camera, wait, RECTANGLE_PACKET_SIZE, &byte)) return false;
    if (byte != PACKET_START) continue;
    // The byte after the 255 is waited for like any other: a 'C' still on
    // its way is not mistaken for a missing one.
    if (!nextPacketByte(camera, wait, RECTANGLE_PACKET_SIZE - 1, &byte)) return false;
    if (byte == RECTANGLE_PACKET_TAG) break;
    // Not a start; that byte is not looked at again, even if it is a 255.
  }
  uint8_t body[RECTANGLE_PACKET_SIZE - 2];
  for (int i = 0; i < RECTANGLE_PACKET_SIZE - 2; ++i) {
    if (!nextPacketByte(camera, wait, RECTANGLE_PACKET_SIZE - 2 - i, &body[i])) return false;
  }
  *out = RectanglePacket{body[0], body[1], body[2], body[3], body[4], body[5]};
  return true;
}
