// The camera's frame as a dump delivers it: byte 1 (new frame), then for
// each column byte 2 (new column) followed by its pixels top to bottom as
// R G B bytes, then byte 3 (end of frame). Pixel bytes stay within 16..240,
// so they never take a marker value (nor 255).
//
// Used by the frame dump, the simulated camera and the client's picture.
#pragma once

#include <cstdint>

// The camera ends every answer with its ':' prompt, a dump after the frame's
// end mark; a dump is whole at the first prompt after byte 3.
constexpr uint8_t CAMERA_PROMPT = ':';
// The byte that leads every tracking packet the camera sends in raw mode;
// no data byte of a packet takes it.
constexpr uint8_t PACKET_START = 255;

constexpr uint8_t FRAME_START_MARK = 1;
constexpr uint8_t COLUMN_START_MARK = 2;
constexpr uint8_t FRAME_END_MARK = 3;

// The whole picture: 80 columns of 143 pixels, 34402 bytes.
constexpr int CAMERA_COLUMNS = 80;
constexpr int CAMERA_ROWS = 143;
constexpr int FRAME_BYTES = 1 + CAMERA_COLUMNS * (1 + CAMERA_ROWS * 3) + 1;
