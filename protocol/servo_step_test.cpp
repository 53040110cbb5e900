#include "protocol/servo_step.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/rover_packet.h"

namespace {

struct StepCase {
  uint8_t coordinate;
  int change;
};

// The pan table, from the centre (145) where no clamp interferes.
TEST(ServoStep, PanFollowsTheStepTable) {
  const StepCase cases[] = {
      {0, 0},  {1, +3},  {19, +3}, {20, +2}, {29, +2},  {30, 0},   {40, 0},
      {50, 0}, {51, -2}, {60, -2}, {61, -3}, {200, -3}, {255, -3},
  };
  for (const auto& c : cases) {
    const ServoPositions after = servoStep({145, 115}, c.coordinate, 0);
    EXPECT_EQ(after.pan, 145 + c.change) << "mx " << int(c.coordinate);
    EXPECT_EQ(after.tilt, 115) << "my 0 leaves the tilt alone";
  }
}

TEST(ServoStep, TiltFollowsTheStepTable) {
  const StepCase cases[] = {
      {0, 0},  {1, -4},  {51, -4}, {52, -3}, {56, -3},  {57, 0},   {72, 0},
      {87, 0}, {88, +3}, {92, +3}, {93, +4}, {180, +4}, {255, +4},
  };
  for (const auto& c : cases) {
    const ServoPositions after = servoStep({145, 115}, 0, c.coordinate);
    EXPECT_EQ(after.tilt, 115 + c.change) << "my " << int(c.coordinate);
    EXPECT_EQ(after.pan, 145) << "mx 0 leaves the pan alone";
  }
}

TEST(ServoStep, ClampsAtTheLimits) {
  struct {
    ServoPositions start;
    uint8_t mx, my;
    ServoPositions expected;
  } cases[] = {
      {{26, 115}, 61, 0, {25, 115}},                                   // 23 -> 25
      {{240, 115}, 10, 0, {240, 115}},                                 // 243 -> 240
      {{239, 115}, 10, 0, {240, 115}}, {{145, 37}, 0, 10, {145, 35}},  // 33 -> 35
      {{145, 238}, 0, 93, {145, 240}},                                 // 242 -> 240
      {{25, 35}, 255, 1, {25, 35}},  // at both lower limits already
  };
  for (const auto& c : cases) {
    const ServoPositions after = servoStep(c.start, c.mx, c.my);
    EXPECT_EQ(after.pan, c.expected.pan) << int(c.start.pan);
    EXPECT_EQ(after.tilt, c.expected.tilt) << int(c.start.tilt);
  }
}

// A client may start tracking from any pan and tilt. The step is clamped
// unwrapped, so a start below the range is held at the near limit and never
// swings to the far one (1 - 3 must not become 254, then 240).
TEST(ServoStep, OutOfRangeStartIsClampedToTheNearLimit) {
  struct {
    ServoPositions start;
    uint8_t mx, my;
    ServoPositions expected;
  } cases[] = {
      {{1, 115}, 61, 0, {25, 115}},
      {{0, 0}, 200, 1, {25, 35}},
      {{254, 253}, 10, 93, {240, 240}},
      {{255, 2}, 0, 0, {240, 35}},  // no step, still clamped
  };
  for (const auto& c : cases) {
    const ServoPositions after = servoStep(c.start, c.mx, c.my);
    EXPECT_EQ(after.pan, c.expected.pan) << int(c.start.pan);
    EXPECT_EQ(after.tilt, c.expected.tilt) << int(c.start.tilt);
  }
}

// The worked servo packet: mx 61 at pan 26, tilt 115 unchanged.
TEST(ServoStep, ClampedStepGivesTheExpectedServoPacket) {
  const ServoPositions after = servoStep({26, 115}, 61, 72);
  const RoverPacket packet = makeRoverValues(0, 0, 0, after.pan, after.tilt);
  EXPECT_EQ(std::vector<uint8_t>(packet.bytes.begin(), packet.bytes.end()),
            (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x00, 0x19, 0x73, 0x18, 0xA4, 0xFF}));
}

// Within the ranges every step lands within the ranges again.
TEST(ServoStep, NeverLeavesTheRanges) {
  for (int pan = PAN_MIN; pan <= PAN_MAX; ++pan) {
    for (int coordinate = 0; coordinate < 256; ++coordinate) {
      const ServoPositions after =
          servoStep({static_cast<uint8_t>(pan), static_cast<uint8_t>(pan)},
                    static_cast<uint8_t>(coordinate), static_cast<uint8_t>(coordinate));
      ASSERT_GE(after.pan, PAN_MIN);
      ASSERT_LE(after.pan, PAN_MAX);
      ASSERT_GE(after.tilt, TILT_MIN);
      ASSERT_LE(after.tilt, TILT_MAX);
      ASSERT_LE(std::abs(after.pan - pan), 3);
    }
  }
}

}  // namespace
