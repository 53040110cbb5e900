// SerialPort on a COM port of Windows: the two ends of a null-modem pair
// named by MARLQUIN_LINE_PAIR ("END END": two COM ports, COM8 COM9, or under
// Wine two terminals of this machine that socat joins). The port opens the
// first end through the device map; the test plays the device on the
// second.
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_map.h"
#include "platform/serial_device.h"
#include "testbed/error_recorder.h"
#include "testbed/turn_taking_stream.h"

namespace {

using testing_support::ErrorRecorder;

class SerialPortOnPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pair = std::getenv("MARLQUIN_LINE_PAIR");
    std::istringstream ends(pair != nullptr ? pair : "");
    std::string portEnd, deviceEnd;
    if (!(ends >> portEnd >> deviceEnd)) {
      GTEST_SKIP() << "MARLQUIN_LINE_PAIR names no null-modem pair";
    }
    ErrorRecorder::install();
    platform::mapDevice(DEVICE, portEnd);
    int error = 0;
    device = platform::SerialDevice::open(platform::devicePath(deviceEnd), &error);
    ASSERT_NE(device, nullptr) << deviceEnd << ": " << platform::errorReason(error);
    ASSERT_TRUE(device->configureLine().ok);
  }
  void TearDown() override {
    if (port) closePort(port.get());
    ErrorRecorder::remove();
  }

  bool writeOne(uint8_t byte) { return device->writeBytes(&byte, 1, 5000); }

  static constexpr const char* DEVICE = "COM7:";
  std::unique_ptr<platform::SerialDevice> device;
  std::shared_ptr<SerialPort> port;
};

// The receive thread's wait and a reader's turn both look at the one read
// that waits for the line's next byte: two of them in flight at once would
// put two bytes where one goes, and one would be lost.
TEST_F(SerialPortOnPairTest, AReaderThatReadsTheLineItselfAndTheReceiveThreadKeepTheBytesInOrder) {
  port = openPort(DEVICE);
  ASSERT_TRUE(port->isOpen) << testing::PrintToString(ErrorRecorder::texts());
  const auto opened = port->device.load();
  const std::vector<uint8_t> sent = testing_support::numberedStream(20'000);
  const std::vector<uint8_t> got = testing_support::readStreamTakingTurns(
      port.get(), sent, [&](uint8_t byte) { return writeOne(byte); });
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_EQ(got, sent);
  EXPECT_GT(port->turns.turnsBegun(), 0u);
  EXPECT_EQ(port->device.load(), opened) << "the device was never taken for lost";
}

}  // namespace
