// The simulated rover controller on a real pseudo-terminal, written and read
// as the bridge does (unpaced).
#include "tools/sim/rover_device.h"

#include <gtest/gtest.h>

#include "protocol/rover_packet.h"
#include "testbed/device_on_pty.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"
#include "tools/sim/rover_link.h"

namespace sim {
namespace {

using testing_support::DeviceOnPty;
using testing_support::packetText;
using testing_support::waitUntil;

// A packet made of six zero arguments, which the device takes as a status request.
const std::string STATUS_REQUEST = packetText(makeRoverPacket(0, 0, 0, 0, 0, 0));

class RoverOnPty : public ::testing::Test {
 protected:
  void start(bool silent = false) {
    ASSERT_TRUE(rover_.start([this, silent](int fd, const std::atomic<bool>& stop) {
      PtyMasterLine line(fd);
      RoverDeviceOptions options;
      options.line = &line;
      options.paced = false;
      options.silent = silent;
      runRoverDevice(options, &servos_, stop);
    }));
  }
  SharedServos servos_;
  DeviceOnPty rover_;
};

TEST_F(RoverOnPty, KeepsMaskedValuesAndReportsThemOnAStatusRequest) {
  start();
  rover_.send(packetText(makeRoverValues(100, 0, 0, 150, 90)));
  rover_.send(packetText(makeSteerPacket(-17)));
  // Shows that pan and tilt reach the shared servos without a status request. The steering value
  // needs no wait of its own, as the device handles packets in order and so applies it before it
  // answers the request.
  EXPECT_TRUE(waitUntil([&] { return servos_.pan.load() == 150 && servos_.tilt.load() == 90; }));
  rover_.send(STATUS_REQUEST);
  const std::string report = rover_.readCount(ROVER_STATUS_SIZE);
  ASSERT_EQ(report.size(), static_cast<size_t>(ROVER_STATUS_SIZE));
  EXPECT_EQ(report.substr(0, 2), "RS");
  EXPECT_EQ(static_cast<uint8_t>(report[2]), 100);
  // -17 as a two's complement byte: 256 - 17 = 239, or 0xEF.
  EXPECT_EQ(static_cast<uint8_t>(report[3]), 0xEF);
  EXPECT_EQ(static_cast<uint8_t>(report[5]), 150);
  EXPECT_EQ(static_cast<uint8_t>(report[6]), 90);
  // Two packets with values and the request itself.
  EXPECT_EQ(static_cast<uint8_t>(report[11]), 3);  // three good packets
  // Nothing follows the report.
  EXPECT_EQ(rover_.readFor(std::chrono::milliseconds(150)), "");
  // Other packets get no answer.
  rover_.send(packetText(makeDrivePacket(0)));
  EXPECT_EQ(rover_.readFor(std::chrono::milliseconds(150)), "");
}

TEST_F(RoverOnPty, GarbageBeforeARequestIsSkippedAndCounted) {
  start();
  rover_.send(std::string("\x01\x02\xFF", 3) + STATUS_REQUEST);
  const std::string report = rover_.readCount(ROVER_STATUS_SIZE);
  ASSERT_EQ(report.size(), static_cast<size_t>(ROVER_STATUS_SIZE));
  EXPECT_EQ(static_cast<uint8_t>(report[15]), 3);  // stray bytes
  // Seven bytes of a good packet with a wrong ending make one bad packet, and the request right
  // behind it must still be answered. The length 2 is needed because the literal starts with a
  // zero byte, where a plain C string would end.
  rover_.send(packetText(makeRoverPacket(1, 2, 3, 4, 5, 6)).substr(0, 7) +
              std::string("\x00\xFF", 2) + STATUS_REQUEST);
  const std::string second = rover_.readCount(ROVER_STATUS_SIZE);
  ASSERT_EQ(second.size(), static_cast<size_t>(ROVER_STATUS_SIZE));
  EXPECT_EQ(static_cast<uint8_t>(second[13]), 1);  // the bad packet
}

TEST_F(RoverOnPty, SilentRoverAnswersNothing) {
  start(true);
  rover_.send(STATUS_REQUEST);
  EXPECT_EQ(rover_.readFor(std::chrono::milliseconds(200)), "");
}

}  // namespace
}  // namespace sim
