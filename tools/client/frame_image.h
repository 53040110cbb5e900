// A dumped camera frame turned into a picture.
//
// What the frame-dump port delivers is everything the camera sent after
// "DF": possibly its answer text, then byte 1 (new frame), for each column
// byte 2 (new column) followed by its pixels as R G B bytes (top to bottom),
// then byte 3 (end of frame) and the ':' prompt. Pixel bytes never take the
// marker values, so the markers are found wherever they are.
//
// Pure code: bytes in, picture and findings out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frame_format.h"

struct FrameImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // row by row, 3 bytes a pixel; width * height * 3
};

struct FrameDecode {
  FrameImage image;           // empty (0 x 0) when no pixel arrived
  bool started = false;       // a frame-start mark was seen
  bool ended = false;         // the end-of-frame mark was seen
  int columns = 0;            // columns that arrived (the picture's width)
  int shortColumns = 0;       // columns with fewer pixels than the picture's height
  int longColumns = 0;        // columns with more, cut to the height
  int partialPixelBytes = 0;  // bytes of unfinished pixels, dropped
  int extraMarks = 0;         // frame-start marks inside the frame
  int strayBytes = 0;         // pixel bytes outside any column, dropped
};

// Decodes the bytes of one dump. The picture's height is the pixel count
// that most columns have (so one column with bytes missing or too many does
// not change the picture's shape); missing pixels are black.
FrameDecode decodeFrame(const uint8_t* bytes, size_t length);

// True when the frame did not arrive whole: no end mark, or a column or
// pixel short.
bool frameCutShort(const FrameDecode& decode);
// True when markers or bytes were out of place (extra marks, stray bytes,
// overlong columns), whether or not the frame was cut short.
bool frameIrregular(const FrameDecode& decode);
// One line saying what was wrong, "" for a whole, regular frame.
std::string describeFrameProblems(const FrameDecode& decode);
