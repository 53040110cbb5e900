#include "follow/rectangle_reader.h"

#include "platform/thread.h"

bool nextCameraByte(SerialPort* camera, const ReaderShouldStop& shouldStop, uint8_t* out) {
  for (;;) {
    if (shouldStop()) return false;
    if (readByte(camera, out)) return true;
    // A missing port has no ring to wait on and answers at once: pause
    // instead, so that the wait never turns into a spin.
    if (camera == nullptr) {
      platform::sleepMs(static_cast<int>(RECTANGLE_WAIT_US / 1000));
    } else {
      waitForByte(camera, RECTANGLE_WAIT_US);
    }
  }
}

bool readRectanglePacket(SerialPort* camera, const ReaderShouldStop& shouldStop,
                         RectanglePacket* out) {
  uint8_t byte;
  for (;;) {
    if (!nextCameraByte(camera, shouldStop, &byte)) return false;
    if (byte != RECTANGLE_PACKET_START) continue;
    // The byte after the 255 is waited for like any other: a 'C' still on
    // its way is not mistaken for a missing one.
    if (!nextCameraByte(camera, shouldStop, &byte)) return false;
    if (byte == RECTANGLE_PACKET_TAG) break;
    // Not a start; that byte is not looked at again, even if it is a 255.
  }
  uint8_t body[6];
  for (uint8_t& b : body) {
    if (!nextCameraByte(camera, shouldStop, &b)) return false;
  }
  *out = RectanglePacket{body[0], body[1], body[2], body[3], body[4], body[5]};
  return true;
}
