// The drive and steering that the bridge last wrote to the rover, for the
// window's status line: every block written to the rover line passes
// through noteRoverWrite, and each packet in it that marks its drive or its
// steering moves that value (the controller keeps the others).
//
// Any thread: the values are atomics, written by the thread that writes to
// the rover (the com2 dispatcher, a command server handling a command at
// once, a shutdown's stop packet), read by the window's.
#pragma once

#include <cstdint>

struct RoverMotion {
  int drive = 0;     // as a signed byte: 0xFF is -1
  int steering = 0;  // likewise: 0xFD is -3
};

// A block of bytes has been written to the rover.
void noteRoverWrite(const uint8_t* bytes, int length);
// What the packets written so far left in force; 0 and 0 before any.
RoverMotion lastRoverMotion();
