// The simulated camera on a real pseudo-terminal, read and written as the
// bridge does (unpaced, so nothing here depends on the pace).
#include "tools/sim/camera_device.h"

#include <gtest/gtest.h>

#include "protocol/tracking_record.h"
#include "testbed/device_on_pty.h"
#include "tools/sim/synthetic_scene.h"

namespace sim {
namespace {

using testing_support::DeviceOnPty;

class CameraOnPty : public ::testing::Test {
 protected:
  void start(CameraDeviceOptions options = {}) {
    options.paced = false;
    options_ = options;
    ASSERT_TRUE(camera_.start([this](int fd, const std::atomic<bool>& stop) {
      PtyMasterLine line(fd);
      CameraDeviceOptions o = options_;
      o.line = &line;
      runCameraDevice(o, &servos_, stop);
    }));
  }
  CameraDeviceOptions options_;
  SharedServos servos_;
  DeviceOnPty camera_;
};

TEST_F(CameraOnPty, AnswersCommandsWithAckAndPrompt) {
  start();
  camera_.send("gv\r");
  EXPECT_EQ(camera_.readUntil(":"), "ACK\rSIMCAM v1.12\r:");
  camera_.send("HELLO\r");
  EXPECT_EQ(camera_.readUntil(":"), "NCK\r:");
  // Three commands arrive in one write. The overlong line is refused as a whole, and RM 3 already
  // suppresses its own ACK, so its answer is the bare prompt and GV's starts with the version.
  camera_.send(std::string(200, 'x') + "\rRM 3\rGV\r");
  EXPECT_EQ(camera_.readUntil(":"), "NCK\r:");
  EXPECT_EQ(camera_.readUntil(":"), ":");
  EXPECT_EQ(camera_.readUntil(":"), "SIMCAM v1.12\r:");
}

TEST_F(CameraOnPty, TrackingStreamsPacketsUntilACarriageReturn) {
  servos_.pan.store(145);
  servos_.tilt.store(115);
  start();
  camera_.send("TC 200 240 0 40 0 40\r");
  EXPECT_EQ(camera_.readCount(4), "ACK\r");
  const std::string packets = camera_.readCount(3 * TRACKING_PACKET_SIZE);
  ASSERT_EQ(packets.size(), 3u * TRACKING_PACKET_SIZE);
  for (size_t at = 0; at < packets.size(); at += TRACKING_PACKET_SIZE) {
    EXPECT_EQ(static_cast<uint8_t>(packets[at]), PACKET_START);
    EXPECT_EQ(packets[at + 1], 'M');
    // 255 may stand only at the start of a packet, or a reader could not find the packet
    // boundaries.
    for (size_t i = 1; i < TRACKING_PACKET_SIZE; ++i)
      EXPECT_NE(static_cast<uint8_t>(packets[at + i]), 255);
  }
  camera_.send("\r");
  // The packet under way is finished, then the prompt: the stream ends on a
  // packet boundary.
  const std::string tail = camera_.readUntil(":");
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), ':');
  // Less the prompt, the tail must be whole packets; none at all is also right, as the stream may
  // stop between two frames.
  EXPECT_EQ((tail.size() - 1) % TRACKING_PACKET_SIZE, 0u);
  camera_.send("GV\r");
  EXPECT_EQ(camera_.readUntil(":"), "ACK\rSIMCAM v1.12\r:");
}

TEST_F(CameraOnPty, LineFollowingSetUpGivesRectanglePacketsOfTheLine) {
  CameraDeviceOptions options;
  options.lineColumn = 60;
  start(options);
  // The setup is sent one command at a time, each answer read before the next, so a failure names
  // its command. mm 0 selects the line instead of the servo-driven target, and pm 0 keeps packets
  // streaming.
  for (const char* command : {"\r", "CR 18 40 17 2 19 33\r", "rm 1\r", "mm 0\r", "nf 1\r",
                              "sw 1 1 80 40\r", "\r", "pm 0\r"}) {
    camera_.send(command);
    EXPECT_EQ(camera_.readUntil(":"), "ACK\r:") << command;
  }
  camera_.send("tc 0 255 150 255 0 255\r");
  EXPECT_EQ(camera_.readCount(4), "ACK\r");
  const std::string packet = camera_.readCount(8);
  ASSERT_EQ(packet.size(), 8u);
  EXPECT_EQ(static_cast<uint8_t>(packet[0]), PACKET_START);
  EXPECT_EQ(packet[1], 'C');
  // The line at column 60 reaches two columns to each side, 58 to 62, and fills the window's rows
  // 1 to 40.
  EXPECT_EQ(static_cast<uint8_t>(packet[2]), 58);  // x1
  EXPECT_EQ(static_cast<uint8_t>(packet[3]), 1);   // y1
  EXPECT_EQ(static_cast<uint8_t>(packet[4]), 62);  // x2
  EXPECT_EQ(static_cast<uint8_t>(packet[5]), 40);  // y2
  camera_.send("\r\r\r");
  // The first carriage return ends the stream and the other two are empty commands, each answered
  // with an ACK. A lone ":" cannot mark the end here, as x1 is 58, the code of ":". The full
  // ending is 11 bytes long.
  const std::string tail = camera_.readUntil(":ACK\r:ACK\r:");
  ASSERT_GE(tail.size(), 11u);
  EXPECT_EQ((tail.size() - 11) % 8, 0u) << "the stream ends on a packet boundary";
}

TEST_F(CameraOnPty, PollModeAndAsciiOutput) {
  servos_.pan.store(145);
  servos_.tilt.store(115);
  start();
  camera_.send("PM 1\rRM 0\r");
  EXPECT_EQ(camera_.readUntil(":"), "ACK\r:");
  EXPECT_EQ(camera_.readUntil(":"), "ACK\r:");
  camera_.send("TC\r");
  const std::string answer = camera_.readUntil(":");
  // Eight characters are the six of the opening and the two of the ending checked below.
  ASSERT_GE(answer.size(), 8u);
  EXPECT_EQ(answer.substr(0, 6), "ACK\rM ");
  EXPECT_EQ(answer.substr(answer.size() - 2), "\r:");
}

TEST_F(CameraOnPty, FrameDumpIsTheSyntheticFrameBetweenAckAndPrompt) {
  start();
  camera_.send("DF\r");
  // The device runs with its default frame size, so the test also needs those defaults to equal
  // CAMERA_COLUMNS and CAMERA_ROWS.
  const std::string expected = "ACK\r" + syntheticFrame(CAMERA_COLUMNS, CAMERA_ROWS) + ":";
  const std::string got = camera_.readCount(expected.size());
  EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes";
  EXPECT_EQ(camera_.readFor(std::chrono::milliseconds(100)), "");
  camera_.send("GV\r");
  EXPECT_EQ(camera_.readUntil(":"), "ACK\rSIMCAM v1.12\r:");
}

TEST_F(CameraOnPty, FrameDumpWaitsTheSetDelayAndHasTheSetSize) {
  CameraDeviceOptions options;
  options.frameDelayMs = 250;
  options.frameColumns = 3;
  options.frameRows = 2;
  start(options);
  camera_.send("rm 3\r");
  EXPECT_EQ(camera_.readUntil(":"), ":");
  // Taken before the command is sent, so the measured time can only be longer than the device's
  // own delay.
  const auto asked = std::chrono::steady_clock::now();
  camera_.send("df\r");
  const std::string got = camera_.readUntil("\x03:");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(250));
  EXPECT_EQ(got, syntheticFrame(3, 2) + ":");  // no ACK with bit 2
}

TEST(SilentCamera, TakesCommandsButSendsNothing) {
  DeviceOnPty camera;
  ASSERT_TRUE(camera.start([](int fd, const std::atomic<bool>& stop) {
    PtyMasterLine line(fd);
    CameraDeviceOptions options;
    options.line = &line;
    options.paced = false;
    options.silent = true;
    runCameraDevice(options, nullptr, stop);
  }));
  camera.send("GV\rTC\rDF\r\r");
  EXPECT_EQ(camera.readFor(std::chrono::milliseconds(300)), "");
}

}  // namespace
}  // namespace sim
