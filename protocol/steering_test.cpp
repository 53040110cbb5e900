#include "protocol/steering.h"

#include <gtest/gtest.h>

namespace {

// Steering by x1 + x2; the split between x1 and x2 does not matter.
TEST(Steering, FollowsTheTable) {
  struct {
    int sum;
    int steering;
  } cases[] = {
      {0, -17}, {1, -16},  {5, -16},  {6, -15},  {10, -15}, {71, -2},  {75, -2},
      {76, -1}, {80, -1},  {81, 0},   {84, 0},   {85, 1},   {89, 1},   {90, 2},
      {94, 2},  {160, 16}, {164, 16}, {165, 17}, {509, 85}, {510, 86},
  };
  for (const auto& c : cases) {
    for (int x1 : {0, c.sum / 2, c.sum > 255 ? 255 : c.sum}) {
      const int x2 = c.sum - x1;
      if (x2 < 0 || x2 > 255) continue;
      EXPECT_EQ(steeringFor(static_cast<uint8_t>(x1), static_cast<uint8_t>(x2)), c.steering)
          << "x1 " << x1 << " x2 " << x2;
    }
  }
}

// Every band holds 5 sums, except the straight-ahead band of 4 (81..84);
// the bands run without gaps from -17 (sum 0 alone) to 86 (sum 510).
TEST(Steering, BandsAreFiveWideExceptStraightAhead) {
  int previous = steeringFor(0, 0);
  int bandStart = 0;
  for (int sum = 1; sum <= 510; ++sum) {
    const int steering =
        steeringFor(static_cast<uint8_t>(sum / 2), static_cast<uint8_t>(sum - sum / 2));
    if (steering == previous) continue;
    ASSERT_EQ(steering, previous + 1) << "at sum " << sum;
    const int width = sum - bandStart;
    if (previous == -17) {
      EXPECT_EQ(width, 1);
    } else if (previous == 0) {
      EXPECT_EQ(width, 4) << "straight ahead";
    } else {
      EXPECT_EQ(width, 5) << "steering " << previous;
    }
    previous = steering;
    bandStart = sum;
  }
  EXPECT_EQ(previous, 86);
}

}  // namespace
