// The progress line of a frame dump on standard error.
#pragma once

#include <cstddef>
#include <string>

// One line without its line end, e.g.
//   "frame [##########----------]  17201/34402 bytes   1.5 s"
// The bar fills with the bytes received; until the first byte, with the
// time gone by against expectedSeconds (at most nine tenths: the bridge
// sends the frame in one piece once the camera has finished it).
std::string progressLine(size_t received, size_t expected, double elapsedSeconds,
                         double expectedSeconds, int barWidth = 30);
