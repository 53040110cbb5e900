// Steering from the camera's rectangle: s = x1 + x2 - 80, q = s / 5
// truncated toward zero; steering = q for s > 0, q - 1 otherwise. Pure code.
//
// So x1 + x2 of 0 steers -17, 76..80 steers -1 (a rectangle centred on
// x = 40 is not straight ahead), only 81..84 steers 0 (a band of 4, all
// others hold 5), 85..89 steers 1, and 510 steers 86.
#pragma once

#include <cstdint>

int steeringFor(uint8_t x1, uint8_t x2);
