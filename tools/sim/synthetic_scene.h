// What the simulated camera sees, as pure code.
//
// The frame dump shows a fixed picture: a gradient (red across the columns,
// green down the rows, blue constant) with a red disc in the middle. Every
// byte lies within 16..240, so none equals a frame marker (1, 2, 3), the
// prompt's neighbours in the stream or 255. syntheticPixel gives any pixel,
// so a test or the client can check a dump byte for byte.
//
// Tracking follows a target that wanders slowly around the scene; where it
// appears in the picture depends on the pan and tilt the rover's servos were
// last told, so a bridge that steps its servos towards the target brings it
// into the middle of the picture (mx 30..50, my 57..87). Line following sees
// a vertical line whose column moves slowly from side to side, or stands at
// a fixed column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/frame_format.h"
#include "tools/sim/camera_commands.h"

namespace sim {

struct Rgb {
  uint8_t r, g, b;
};

// The pixel of the dumped picture at column 0.. and row 0.. (any size: the
// gradient repeats every 80 columns and 143 rows).
Rgb syntheticPixel(int column, int row);

// The bytes of a frame dump: 1, then per column 2 and rows x R G B, then 3.
// 80 x 143 gives 34402 bytes.
size_t syntheticFrameSize(int columns, int rows);
std::string syntheticFrame(int columns, int rows);

// The tracked rectangle and its counts, as the camera reports them: 1-based
// picture coordinates, all 0 when nothing is in view.
struct TrackedBlob {
  uint8_t mx, my, x1, y1, x2, y2, pixels, confidence;
};

// The servo positions at which the wandering target sits in the middle of
// the picture, at `seconds` since the camera started.
struct ServoAim {
  double pan, tilt;
};
ServoAim targetAim(double seconds);

// The target as the camera sees it with the servos at pan, tilt, within the
// window.
TrackedBlob targetInView(ServoAim aim, int pan, int tilt, const CameraWindow& window);

// The column of the moving line at `seconds`.
double movingLineColumn(double seconds);
// A line 5 columns wide centred on column, over the window's rows.
TrackedBlob lineInView(double column, const CameraWindow& window);

// One tracking packet: raw (255, 'M', mx, my, x1, y1, x2, y2, pixels,
// confidence, or 255, 'C', x1, y1, x2, y2, pixels, confidence, with any data
// byte of 255 written as 254) or ASCII ("M mx my ... confidence\r").
std::string trackingPacketBytes(const TrackedBlob& blob, bool middleMass, bool raw);

}  // namespace sim
