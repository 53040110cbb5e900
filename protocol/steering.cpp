#include "protocol/steering.h"

int steeringFor(uint8_t x1, uint8_t x2) {
  const int s = x1 + x2 - 80;
  const int q = s / 5;  // C++ division truncates toward zero
  return s > 0 ? q : q - 1;
}
