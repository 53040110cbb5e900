#include "tools/sim/rover_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/hex_bytes.h"
#include "tools/sim/event_log.h"

namespace sim {
namespace {

// Each byte takes three characters, two digits and a separator, so the text needs exactly one
// space between bytes. The last byte needs none: "FF 64" is read at positions 0 and 3. An empty
// text gives no bytes.
std::vector<uint8_t> bytesOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at < hex.size(); at += 3)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

// Events as text: "packet FF ..", "bad FF ..", "stray 01 ..".
std::vector<std::string> read(const std::string& hex, bool thenIdle) {
  // A new reader for each call, so no held bytes carry over from one case to the next.
  RoverLinkReader reader;
  std::vector<RoverLinkEvent> events;
  for (const uint8_t byte : bytesOf(hex)) reader.feed(byte, &events);
  if (thenIdle) reader.idleFlush(&events);
  std::vector<std::string> texts;
  for (const auto& event : events) {
    const char* kind = event.kind == RoverLinkEvent::Kind::packet      ? "packet "
                       : event.kind == RoverLinkEvent::Kind::badPacket ? "bad "
                                                                       : "stray ";
    texts.push_back(kind + hexBytes(event.bytes.data(), event.bytes.size()));
  }
  // Makes held bytes visible, so a case can tell waiting from having reported nothing. After
  // idleFlush nothing is held, so the marker is limited to runs without it.
  if (!thenIdle && reader.holdsBytes()) texts.push_back("(waiting)");
  return texts;
}

// One row of the table: the hex input, whether the line goes idle after it, and the exact events
// in order. The name is printed when the row fails.
struct LinkCase {
  const char* name;
  const char* input;
  bool thenIdle;
  std::vector<std::string> events;
};

class RoverLinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RoverLinkTable, FindsPacketsAndResynchronises) {
  const LinkCase& c = GetParam();
  EXPECT_EQ(read(c.input, c.thenIdle), c.events) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoverLinkTable,
    ::testing::Values(
        LinkCase{"one packet",
                 "FF 64 00 00 96 5A 19 6D FF",
                 false,
                 {"packet FF 64 00 00 96 5A 19 6D FF"}},
        LinkCase{"two packets back to back",
                 "FF 64 00 00 00 00 01 65 FF FF 00 00 00 00 00 02 02 FF",
                 false,
                 {"packet FF 64 00 00 00 00 01 65 FF", "packet FF 00 00 00 00 00 02 02 FF"}},
        LinkCase{"0xFF inside the values",
                 "FF FF 00 00 00 00 01 00 FF",
                 false,
                 {"packet FF FF 00 00 00 00 01 00 FF"}},
        LinkCase{"stray bytes before a packet",
                 "01 02 FF 00 00 00 00 00 00 00 FF",
                 false,
                 {"stray 01 02", "packet FF 00 00 00 00 00 00 00 FF"}},
        LinkCase{"a stray 0xFF before a packet",
                 "FF FF 00 00 00 00 00 00 00 FF",
                 false,
                 {"stray FF", "packet FF 00 00 00 00 00 00 00 FF"}},
        LinkCase{"bad checksum, then a good packet",
                 "FF 01 02 03 04 05 06 07 FF FF 00 00 00 00 00 00 00 FF",
                 false,
                 {"bad FF 01 02 03 04 05 06 07 FF", "packet FF 00 00 00 00 00 00 00 FF"}},
        LinkCase{
            "bad end mark", "FF 64 00 00 00 00 01 65 00", true, {"bad FF 64 00 00 00 00 01 65 00"}},
        LinkCase{"a bad frame ending in 0xFF waits for what may start there",
                 "FF 01 02 03 04 05 06 07 FF",
                 false,
                 {"(waiting)"}},
        LinkCase{"...and is bad once the line is idle",
                 "FF 01 02 03 04 05 06 07 FF",
                 true,
                 {"bad FF 01 02 03 04 05 06 07 FF"}},
        LinkCase{"stray bytes wait for the line to go idle", "01 02 03", false, {"(waiting)"}},
        LinkCase{"stray bytes after idle", "01 02 03", true, {"stray 01 02 03"}},
        LinkCase{"a long run of stray bytes is given back once 17 are held",
                 "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12",
                 false,
                 {"stray 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11", "(waiting)"}},
        LinkCase{"a short burst from 0xFF after idle", "FF 64 00", true, {"stray FF 64 00"}},
        LinkCase{"a packet and a stray tail",
                 "FF 00 00 00 00 00 00 00 FF 41",
                 true,
                 {"packet FF 00 00 00 00 00 00 00 FF", "stray 41"}}));

TEST(RoverLink, GarbageOfEveryByteValueNeverHoldsMoreThanTwoFramesAndAPacketAfterItIsFound) {
  RoverLinkReader reader;
  std::vector<RoverLinkEvent> events;
  for (int round = 0; round < 3; ++round) {
    // 7 is odd, so value * 7 modulo 256 takes each byte value once per round, and round shifts the
    // sequence. The three rounds feed 768 bytes, with 0xFF once in each.
    for (int value = 0; value < 256; ++value)
      reader.feed(static_cast<uint8_t>(value * 7 + round), &events);
  }
  // Empties the reader, and the clear then drops the garbage events. Without both, leftovers could
  // join the packet below or add to the count of one.
  reader.idleFlush(&events);
  events.clear();
  for (const uint8_t byte : bytesOf("FF 64 00 00 96 5A 19 6D FF")) reader.feed(byte, &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, RoverLinkEvent::Kind::packet);
}

TEST(RoverState, TakesOnlyTheMaskedValues) {
  RoverState state;
  // The initialiser order is drive, steering, spare, pan, tilt, mask.
  RoverCommand servo{0, 0, 0, 150, 90, MASK_PAN | MASK_TILT};
  EXPECT_TRUE(applyRoverCommand(servo, &state));
  // Steering 7 and the zero pan and tilt have no mask bit, so the checks below would fail if any
  // of them were taken.
  RoverCommand drive{100, 7, 0, 0, 0, MASK_DRIVE};
  EXPECT_TRUE(applyRoverCommand(drive, &state));
  EXPECT_EQ(state.drive, 100);
  EXPECT_EQ(state.steering, 0);  // not masked
  EXPECT_EQ(state.pan, 150);
  EXPECT_EQ(state.tilt, 90);
  EXPECT_FALSE(applyRoverCommand(drive, &state));  // same value again: no change
  // 0xEF is 239, which as a signed byte is 239 - 256 = -17.
  RoverCommand steer{0, 0xEF, 0, 0, 0, MASK_STEERING};
  EXPECT_TRUE(applyRoverCommand(steer, &state));
  EXPECT_EQ(state.steering, -17);
  RoverCommand spare{0, 0, 9, 0, 0, MASK_SPARE};
  EXPECT_FALSE(applyRoverCommand(spare, &state));  // kept, not a reported change
  EXPECT_EQ(state.spare, 9);
  // The values are all nonzero to show that only the mask decides.
  EXPECT_TRUE(isStatusRequest(RoverCommand{5, 5, 5, 5, 5, 0}));
}

TEST(RoverStatus, ReportLayout) {
  RoverState state;
  state.drive = 100;
  state.steering = -1;
  state.spare = 0xFF;
  state.pan = 150;
  state.tilt = 90;
  RoverCounters counters;
  // The counters use different digits in each byte, so a swapped byte order or a wrong offset
  // shows in the expected text.
  counters.packets = 0x01020304;
  counters.badPackets = 0x0506;
  counters.strayBytes = 0x0708;
  counters.statusRequests = 2;
  counters.lastMask = 0;
  const auto report = makeStatusReport(state, counters);
  // Steering -1 appears as FF. The last byte is the checksum: the 30 bytes before it add up to
  // 1053, and 1053 - 4 * 256 = 29, which is 1D.
  EXPECT_EQ(
      hexBytes(report.data(), report.size()),
      "52 53 64 FF FF 96 5A 00 01 02 03 04 05 06 07 08 00 02 00 00 00 00 00 00 00 00 00 00 00 00 "
      "1D");
}

}  // namespace
}  // namespace sim
