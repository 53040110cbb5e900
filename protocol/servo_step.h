// The pan/tilt step of colour tracking: a few steps towards a target at
// (mx, my) so that mx comes within 30..50 and my within 57..87, clamped to
// pan 25..240 and tilt 35..240. Pure code.
//
//   mx         pan         my         tilt
//   0          unchanged   0          unchanged
//   1..19      +3          1..51      -4
//   20..29     +2          52..56     -3
//   30..50     none        57..87     none
//   51..60     -2          88..92     +3
//   61..255    -3          93..255    +4
#pragma once

#include <cstdint>

struct ServoPositions {
  uint8_t pan;
  uint8_t tilt;
};

constexpr uint8_t PAN_MIN = 25, PAN_MAX = 240, TILT_MIN = 35, TILT_MAX = 240;

// The positions after one step. A coordinate of 0 leaves its axis alone, but
// both axes are always clamped, so a start outside the ranges is brought
// inside. A client may set any start (pan 1, say): the step is taken on the
// unwrapped value, which is then clamped (pan 1 - 3 gives 25, not 254 and
// then 240), so the servo stays at the limit it is nearest to instead of
// swinging to the far end.
ServoPositions servoStep(ServoPositions current, uint8_t mx, uint8_t my);
