// Reading the camera's rectangle packets during line following.
//
// Once the camera is set up for line following it streams one packet per
// frame: 255, 'C', then x1, y1, x2, y2, pixels, confidence. The reader finds
// a packet start in the camera's receive ring and takes the six bytes that
// follow, sleeping while the ring is empty instead of polling it back to
// back. A 255 followed by anything but 'C' is no start, and the search goes
// on with the byte after that one: so 255 255 'C' is not a start either.
//
// Runs on the com1 dispatcher (the line-following loop); other threads may
// flush the ring meanwhile, which only makes the reader wait for new bytes.
#pragma once

#include <cstdint>
#include <functional>

#include "serial/serial_port.h"

constexpr uint8_t RECTANGLE_PACKET_START = 255;
constexpr uint8_t RECTANGLE_PACKET_TAG = 'C';
// How long one sleep on an empty ring may last. A stop wakes the sleeper at
// once (wakeReaders); the bound only covers a stop that came just before the
// sleep began, which the ring does not remember.
constexpr long RECTANGLE_WAIT_US = 20000;

struct RectanglePacket {
  uint8_t x1, y1, x2, y2, pixels, confidence;  // in the order received
  bool operator==(const RectanglePacket&) const = default;
};

// Tells the reader to give up; asked before every byte it takes and after
// every sleep.
using ReaderShouldStop = std::function<bool()>;

// The next byte of the camera, waiting for it as long as it takes; false
// (nothing taken) once shouldStop() holds.
bool nextCameraByte(SerialPort* camera, const ReaderShouldStop& shouldStop, uint8_t* out);

// Finds the next packet start and reads the packet into *out. False once
// shouldStop() holds; a packet read only in part is then dropped.
bool readRectanglePacket(SerialPort* camera, const ReaderShouldStop& shouldStop,
                         RectanglePacket* out);
