#include "tools/sim/synthetic_scene.h"

#include <gtest/gtest.h>

#include "protocol/servo_step.h"
#include "protocol/tracking_record.h"

namespace sim {
namespace {

TEST(SyntheticFrame, FullFrameHasTheMarkersAndThePredictedPixels) {
  const std::string frame = syntheticFrame(CAMERA_COLUMNS, CAMERA_ROWS);
  ASSERT_EQ(frame.size(), 34402u);
  ASSERT_EQ(frame.size(), syntheticFrameSize(CAMERA_COLUMNS, CAMERA_ROWS));
  EXPECT_EQ(static_cast<uint8_t>(frame.front()), FRAME_START_MARK);
  EXPECT_EQ(static_cast<uint8_t>(frame.back()), FRAME_END_MARK);
  size_t at = 1;
  for (int column = 0; column < CAMERA_COLUMNS; ++column) {
    ASSERT_EQ(static_cast<uint8_t>(frame[at++]), COLUMN_START_MARK) << column;
    for (int row = 0; row < CAMERA_ROWS; ++row) {
      const Rgb pixel = syntheticPixel(column, row);
      for (const uint8_t expected : {pixel.r, pixel.g, pixel.b}) {
        const auto byte = static_cast<uint8_t>(frame[at++]);
        ASSERT_EQ(byte, expected) << column << "," << row;
        ASSERT_GE(byte, 16) << column << "," << row;  // never a marker, ':' aside
        ASSERT_LE(byte, 240) << column << "," << row;
      }
    }
  }
  EXPECT_EQ(at, frame.size() - 1);
  // The picture: a gradient, and the red disc in the middle.
  EXPECT_EQ(syntheticPixel(0, 0).r, 16);
  EXPECT_EQ(syntheticPixel(79, 142).g, 240);
  EXPECT_EQ(syntheticPixel(40, 71).r, 240);
  EXPECT_EQ(syntheticPixel(40, 71).g, 16);
}

TEST(SyntheticFrame, OtherSizes) {
  const std::string small = syntheticFrame(2, 3);
  EXPECT_EQ(small.size(), 2u + 2u * 10u);
  EXPECT_EQ(small[1], COLUMN_START_MARK);
  EXPECT_EQ(small[11], COLUMN_START_MARK);
  EXPECT_EQ(syntheticFrame(100, 143).size(), 2u + 100u * 430u);  // longer than the bridge's buffer
}

TEST(SyntheticScene, BridgeServoStepsBringTheTargetIntoTheMiddle) {
  // Start well off the target, step the servos as the bridge does once per
  // packet at 17 packets per second, and the target comes to the dead zone
  // stays near it while it wanders.
  ServoPositions servos{80, 170};
  CameraWindow window;
  int centredPackets = 0;
  const int packets = 17 * 60;
  for (int i = 0; i < packets; ++i) {
    const double seconds = i / 17.0;
    const TrackedBlob blob = targetInView(targetAim(seconds), servos.pan, servos.tilt, window);
    const bool centred = blob.mx >= 30 && blob.mx <= 50 && blob.my >= 57 && blob.my <= 87;
    if (i >= 17 * 20) {
      // Once found, it leaves the middle by at most a step before the next
      // step brings it back.
      EXPECT_TRUE(blob.mx >= 27 && blob.mx <= 53 && blob.my >= 53 && blob.my <= 91)
          << "packet " << i << " mx " << int(blob.mx) << " my " << int(blob.my);
    }
    centredPackets += centred;
    servos = servoStep(servos, blob.mx, blob.my);
  }
  EXPECT_GT(centredPackets, packets * 3 / 4);
}

TEST(SyntheticScene, TargetOutOfViewReportsZeros) {
  const TrackedBlob blob = targetInView(ServoAim{145, 115}, 240, 115, CameraWindow{});
  EXPECT_EQ(blob.mx, 0);
  EXPECT_EQ(blob.x1, 0);
  EXPECT_EQ(blob.pixels, 0);
  EXPECT_EQ(trackingPacketBytes(blob, true, true), std::string("\xFF"
                                                               "M\0\0\0\0\0\0\0\0",
                                                               10));
}

TEST(SyntheticScene, LinePacketsForLineFollowing) {
  CameraWindow window{1, 1, 80, 40};
  const TrackedBlob line = lineInView(40, window);
  EXPECT_EQ(line.x1, 38);
  EXPECT_EQ(line.x2, 42);
  EXPECT_EQ(line.y1, 1);
  EXPECT_EQ(line.y2, 40);
  EXPECT_EQ(trackingPacketBytes(line, false, true),
            std::string("\xFF"
                        "C\x26\x01\x2A\x28",
                        6) +
                std::string(1, static_cast<char>(line.pixels)) +
                std::string(1, static_cast<char>(230)));
  EXPECT_EQ(trackingPacketBytes(line, false, false),
            "C 38 1 42 40 " + std::to_string(line.pixels) + " 230\r");
  // The line sweeps the picture, so the bridge's steering varies.
  EXPECT_LT(movingLineColumn(12.0), 20);
  EXPECT_GT(movingLineColumn(4.0), 60);
}

TEST(SyntheticScene, RawPacketsNeverCarry255InTheirData) {
  const TrackedBlob blob{255, 255, 255, 255, 255, 255, 255, 255};
  const std::string m = trackingPacketBytes(blob, true, true);
  const std::string c = trackingPacketBytes(blob, false, true);
  ASSERT_EQ(m.size(), 10u);
  ASSERT_EQ(c.size(), 8u);
  for (size_t i = 1; i < m.size(); ++i) EXPECT_NE(static_cast<uint8_t>(m[i]), 255) << i;
  for (size_t i = 1; i < c.size(); ++i) EXPECT_NE(static_cast<uint8_t>(c[i]), 255) << i;
  EXPECT_EQ(trackingPacketBytes(TrackedBlob{40, 72, 35, 64, 45, 80, 9, 200}, true, false),
            "M 40 72 35 64 45 80 9 200\r");
}

}  // namespace
}  // namespace sim
