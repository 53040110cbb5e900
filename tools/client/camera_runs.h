// What a client of the bridge sends and watches for around the camera's two
// long answers, a tracking run and a frame dump. marlquin-client and
// marlquin-web both take them from here.
#pragma once

#include <cstdint>

#include "protocol/frame_format.h"

// The camera commands that come before a tracking request, each awaited:
// raw output (packets led by 255), middle mass on (the packets carry mx and
// my), the whole picture as the window. Line following leaves the camera
// with middle mass off and a window of the top rows only.
inline constexpr const char* TRACKING_SETUP_COMMANDS[] = {"RM 1", "MM 1", "SW"};

// Where a frame dump ends on the frame-dump port: the bridge ends a dump at
// the first ':' prompt after the frame's end mark, and what comes after it
// belongs to the next dump.
class DumpEndWatch {
 public:
  // Takes the dump's next byte; true when it is the dump's last.
  bool ends(uint8_t byte) {
    if (byte == FRAME_END_MARK) sawEndMark_ = true;
    return sawEndMark_ && byte == CAMERA_PROMPT;
  }
  // For the next dump.
  void reset() { sawEndMark_ = false; }

 private:
  bool sawEndMark_ = false;
};
