// Reading the camera's rectangle packets during line following.
//
// Once the camera is set up for line following it streams one packet per
// frame: 255, 'C', then x1, y1, x2, y2, pixels, confidence. The reader finds
// a packet start in the camera's receive ring and takes the six bytes that
// follow, sleeping in its DeviceWait while the ring is empty instead of
// polling it, and waking once per packet rather than per piece of it. A 255
// followed by anything but 'C' is no start, and the search goes on with the
// byte after that one: so 255 255 'C' is not a start either.
//
// Runs on the com1 dispatcher (the line-following loop); other threads may
// flush the ring meanwhile, which only makes the reader wait for new bytes.
#pragma once

#include <cstdint>

#include "protocol/frame_format.h"
#include "serial/device_wait.h"

// Bytes of a packet: the start, the tag and the six values.
constexpr int RECTANGLE_PACKET_SIZE = 8;

struct RectanglePacket {
  uint8_t x1, y1, x2, y2, pixels, confidence;  // in the order received
  bool operator==(const RectanglePacket&) const = default;
};

// Finds the next packet start in the camera's ring and reads the packet into
// *out, sleeping in wait for bytes that have not come yet. False once the
// wait's stop holds (asked before every byte) or its time has run out; a
// packet read only in part is then dropped.
bool readRectanglePacket(SerialPort* camera, DeviceWait& wait, RectanglePacket* out);
