#include "protocol/servo_step.h"

namespace {

int panChange(uint8_t mx) {
  if (mx == 0) return 0;
  if (mx > 60) return -3;
  if (mx >= 51) return -2;
  if (mx <= 19) return +3;
  if (mx <= 29) return +2;
  return 0;  // 30..50: centred
}

int tiltChange(uint8_t my) {
  if (my == 0) return 0;
  if (my > 92) return +4;
  if (my >= 88) return +3;
  if (my <= 51) return -4;
  if (my <= 56) return -3;
  return 0;  // 57..87: centred
}

uint8_t clamp(int value, int low, int high) {
  if (value < low) return static_cast<uint8_t>(low);
  if (value > high) return static_cast<uint8_t>(high);
  return static_cast<uint8_t>(value);
}

}  // namespace

ServoPositions servoStep(ServoPositions current, uint8_t mx, uint8_t my) {
  // int arithmetic: the step is not wrapped to 8 bits before the clamp.
  return {clamp(current.pan + panChange(mx), PAN_MIN, PAN_MAX),
          clamp(current.tilt + tiltChange(my), TILT_MIN, TILT_MAX)};
}
