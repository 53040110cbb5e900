// Collecting one frame dump from the frame-dump port's byte stream.
//
// The bridge sends a dump in one piece: the camera's answer text, the frame
// (which ends with the byte 3) and the camera's ':' prompt. A dump is whole
// at the first ':' after the end mark; what comes after it belongs to the
// next dump. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/client/camera_runs.h"

class DumpAssembler {
 public:
  // Takes bytes up to the end of the current dump. Returns how many bytes
  // were taken; fewer than n means the dump is whole (complete() is true)
  // and bytes[taken..n) start the next one.
  size_t feed(const uint8_t* bytes, size_t n);
  bool complete() const { return complete_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Forgets the current dump (taken, or abandoned half-way).
  void reset();

 private:
  std::vector<uint8_t> bytes_;
  DumpEndWatch end_;
  bool complete_ = false;
};

// A frame's wire time from the camera at 115200 baud, 8N1 (ten bit times a
// byte), in milliseconds.
double wireTimeMs(size_t frameBytes);

// How far a frame has come, 0..1, for the page's progress bar. The bridge
// holds the frame until the camera has sent all of it, so until its bytes
// come the only truth is the time gone by against the wire time; that part
// of the bar stops at nine tenths, as the frame may be late.
double frameProgress(double elapsedMs, double expectedMs, size_t received, size_t expected);
