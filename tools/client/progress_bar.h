// The progress line of a frame dump on standard error.
#pragma once

#include <cstddef>
#include <string>

// One line without its line end. The bridge sends a frame only once the
// camera has sent all of it, so there are two phases:
//   while nothing has come, the time gone by against the frame's time on
//   the wire (the bar stops full if the camera takes longer):
//     "frame [###############---------------] camera sending   1.5 s of about 3.0 s"
//   once bytes come, the bytes against the frame's size:
//     "frame [###############---------------]  17201/34402 bytes   3.2 s"
std::string progressLine(size_t received, size_t expected, double elapsedSeconds,
                         double wireSeconds, int barWidth = 30);
