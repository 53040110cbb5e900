#include "protocol/rover_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const RoverPacket& packet) { return Bytes(packet.bytes.begin(), packet.bytes.end()); }

struct PacketCase {
  const char* name;
  RoverPacket packet;
  Bytes expected;
};

class RoverPacketTable : public ::testing::TestWithParam<PacketCase> {};

TEST_P(RoverPacketTable, HasTheExpectedBytes) {
  EXPECT_EQ(bytesOf(GetParam().packet), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedPackets, RoverPacketTable,
    ::testing::Values(
        // Line following start; the checksum wraps: 100+150+90+25 = 365 -> 0x6D.
        PacketCase{"FollowStart",
                   makeRoverValues(100, 0, 0, 150, 90),
                   {0xFF, 0x64, 0x00, 0x00, 0x96, 0x5A, 0x19, 0x6D, 0xFF}},
        PacketCase{"FollowEnd",
                   makeRoverValues(0, 0, 0, 150, 120),
                   {0xFF, 0x00, 0x00, 0x00, 0x96, 0x78, 0x18, 0x26, 0xFF}},
        PacketCase{"InitialPanTilt",
                   makeRoverValues(0, 0, 0, 145, 115),
                   {0xFF, 0x00, 0x00, 0x00, 0x91, 0x73, 0x18, 0x1C, 0xFF}},
        PacketCase{"PanZeroClearsItsBit",
                   makeRoverValues(0, 0, 0, 0, 90),
                   {0xFF, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x10, 0x6A, 0xFF}},
        PacketCase{"AllZero",
                   makeRoverValues(0, 0, 0, 0, 0),
                   {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
        PacketCase{"EveryBitSet",
                   makeRoverValues(1, 2, 3, 4, 5),
                   {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1F, 0x2E, 0xFF}},
        // Only the low 8 bits count, for the value and for its mask bit.
        PacketCase{"LowEightBitsOnly",
                   makeRoverValues(256, 0x1FF, 0, 512 + 7, 0),
                   {0xFF, 0x00, 0xFF, 0x00, 0x07, 0x00, 0x0A, 0x10, 0xFF}},
        PacketCase{"NegativeSteeringIsTwosComplement",
                   makeRoverValues(0, -16, 0, 0, 0),
                   {0xFF, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x02, 0xF2, 0xFF}},
        PacketCase{"Drive100",
                   makeDrivePacket(100),
                   {0xFF, 0x64, 0x00, 0x00, 0x00, 0x00, 0x01, 0x65, 0xFF}},
        PacketCase{"StopPacket",
                   makeDrivePacket(0),
                   {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0xFF}},
        PacketCase{"Drive256IsTheStopPacket",
                   makeDrivePacket(256),
                   {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0xFF}},
        PacketCase{"SteerMinusOne",
                   makeSteerPacket(-1),
                   {0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x01, 0xFF}},
        PacketCase{"SteerMinusSixteen",
                   makeSteerPacket(-16),
                   {0xFF, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x02, 0xF2, 0xFF}},
        PacketCase{"StraightAhead",
                   makeSteerPacket(0),
                   {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0xFF}},
        // The mask comes from the caller, unchecked.
        PacketCase{"RawMaskAsGiven",
                   makeRoverPacket(0, 0, 0, 0, 0, 0xFF),
                   {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two builders behind driveRover and steerRover meet for every value:
// FF v 00 00 00 00 01 (v+1) FF and FF 00 v 00 00 00 02 (v+2) FF.
TEST(RoverPacket, DriveAndSteerFollowTheirFormulaForEveryValue) {
  for (int v = -300; v <= 600; ++v) {
    const uint8_t low = static_cast<uint8_t>(v & 0xFF);
    ASSERT_EQ(bytesOf(makeDrivePacket(v)),
              (Bytes{0xFF, low, 0, 0, 0, 0, 0x01, static_cast<uint8_t>(low + 1), 0xFF}))
        << v;
    ASSERT_EQ(bytesOf(makeSteerPacket(v)),
              (Bytes{0xFF, 0, low, 0, 0, 0, 0x02, static_cast<uint8_t>(low + 2), 0xFF}))
        << v;
  }
}

TEST(RoverPacket, ChecksumIsBytesOneToSixModulo256) {
  const uint8_t bytes[9] = {0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x22, 0x33};
  EXPECT_EQ(roverChecksum(bytes), static_cast<uint8_t>(6 * 0xFF));  // marks ignored
}

TEST(ParseRoverPacket, ReadsBackWhatWasBuilt) {
  const RoverPacket packet = makeRoverValues(100, -3, 0, 150, 90);
  RoverCommand command{};
  ASSERT_TRUE(parseRoverPacket(packet.bytes.data(), &command));
  EXPECT_EQ(command.drive, 100);
  EXPECT_EQ(command.steering, 0xFD);
  EXPECT_EQ(command.spare, 0);
  EXPECT_EQ(command.pan, 150);
  EXPECT_EQ(command.tilt, 90);
  EXPECT_EQ(command.mask, MASK_DRIVE | MASK_STEERING | MASK_PAN | MASK_TILT);
  EXPECT_TRUE(parseRoverPacket(packet.bytes.data(), nullptr));
}

TEST(ParseRoverPacket, RejectsABadMarkOrChecksum) {
  const RoverPacket good = makeRoverValues(0, 0, 0, 145, 115);
  struct {
    int index;
    uint8_t value;
  } faults[] = {{0, 0xFE}, {8, 0x00}, {7, 0x1D}, {4, 0x92}, {6, 0x19}};
  for (const auto& fault : faults) {
    RoverPacket bad = good;
    bad.bytes[fault.index] = fault.value;
    RoverCommand command{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(parseRoverPacket(bad.bytes.data(), &command)) << fault.index;
    EXPECT_EQ(command.drive, 1) << "out is untouched on failure";
  }
}

}  // namespace
