#include "protocol/tracking_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What the tracking loop does with the parser's answers: count servo steps
// (with the mx, my they were asked for) and collect the records.
struct TrackingRun {
  TrackingParser parser;
  std::vector<std::pair<uint8_t, uint8_t>> steps;
  std::vector<Bytes> records;
  uint8_t pan = 145, tilt = 115;

  void feed(const Bytes& bytes) {
    for (uint8_t b : bytes) {
      const TrackingFeed f = feedTracking(parser, b);
      ASSERT_GE(parser.position, 0);
      ASSERT_LE(parser.position, 9);
      if (f.servoStep) steps.emplace_back(parser.mx, parser.my);
      if (f.recordReady) {
        const TrackingRecord r = makeTrackingRecord(parser, b, pan, tilt);
        records.emplace_back(r.bytes.begin(), r.bytes.end());
      }
    }
  }
};

Bytes packet(uint8_t mx, uint8_t my, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t pixels,
             uint8_t confidence) {
  const auto p = makeTrackingPacket('T', mx, my, x1, y1, x2, y2, pixels, confidence);
  return Bytes(p.begin(), p.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(TrackingParser, EverySecondPacketGivesARecord) {
  TrackingRun run;
  run.feed(packet(40, 72, 10, 20, 30, 50, 7, 9));
  EXPECT_EQ(run.steps.size(), 1u);
  EXPECT_TRUE(run.records.empty()) << "the first packet sends no record";

  run.pan = 150;
  run.tilt = 110;
  run.feed(packet(41, 73, 10, 20, 30, 50, 8, 99));
  EXPECT_EQ(run.records, (std::vector<Bytes>{{255, 150, 110, 41, 73, 20, 30, 8, 99, 13}}));

  run.feed(concat({packet(1, 2, 0, 0, 0, 0, 0, 0), packet(3, 4, 0, 0, 0, 0, 0, 1),
                   packet(5, 6, 0, 0, 0, 0, 0, 2)}));
  EXPECT_EQ(run.steps.size(), 5u);
  ASSERT_EQ(run.records.size(), 2u);
  EXPECT_EQ(run.records[1][3], 3) << "the 4th packet's record";
}

TEST(TrackingParser, ServoStepComesAtTheMyByteWithBothCoordinates) {
  TrackingParser parser;
  const Bytes p = packet(61, 52, 1, 2, 3, 4, 5, 6);
  for (size_t i = 0; i < p.size(); ++i) {
    const TrackingFeed f = feedTracking(parser, p[i]);
    EXPECT_EQ(f.servoStep, i == 3) << i;
    if (f.servoStep) {
      EXPECT_EQ(parser.mx, 61);
      EXPECT_EQ(parser.my, 52);
    }
  }
}

TEST(TrackingParser, WidthAndHeightAreModulo256) {
  TrackingRun run;
  run.feed(concat({packet(1, 1, 0, 0, 0, 0, 0, 0), packet(9, 9, 200, 250, 10, 5, 1, 2)}));
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0][5], 66);  // 10 - 200 mod 256
  EXPECT_EQ(run.records[0][6], 11);  // 5 - 250 mod 256
}

// A 255 at any position starts a new packet and drops the one in progress.
// The cut packet has reached its my byte, so it has stepped the servos and
// flipped the parity: the packet after it is the second.
TEST(TrackingParser, ResynchronisesOn255) {
  TrackingRun run;
  const Bytes full = packet(40, 72, 10, 20, 30, 50, 7, 9);
  const Bytes cut(full.begin(), full.begin() + 6);
  run.feed(concat({{1, 2, 3}, cut, packet(50, 60, 1, 2, 3, 4, 5, 6)}));
  EXPECT_EQ(run.steps.size(), 2u);
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0][3], 50);
}

TEST(TrackingParser, PacketCutBeforeItsMyByteDoesNotCount) {
  TrackingRun run;
  run.feed(concat({{255, 'T', 40}, packet(50, 60, 1, 2, 3, 4, 5, 6)}));
  EXPECT_EQ(run.steps.size(), 1u);
  EXPECT_TRUE(run.records.empty());
}

TEST(TrackingParser, A255InsideTheDataRestartsThePacket) {
  TrackingRun run;
  run.feed(packet(1, 1, 0, 0, 0, 0, 0, 0));  // parity now 1
  // Data bytes 9, 9, then a 255 where x1 belongs: the rest is a new packet
  // start, so only 6 more bytes follow it and nothing completes.
  run.feed({255, 'T', 9, 9, 255, 1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(run.records.empty());
  EXPECT_EQ(run.parser.position, 7);
}

TEST(TrackingParser, BytesBeforeTheFirst255AreIgnored) {
  TrackingRun run;
  run.feed({0, 13, 'T', 40, 72, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(run.parser.position, 0);
  EXPECT_TRUE(run.steps.empty());
}

TEST(TrackingParser, BytesAfterACompletePacketWaitForThe255) {
  TrackingRun run;
  run.feed(concat({packet(1, 1, 0, 0, 0, 0, 0, 0), {40, 72, 1, 2}}));
  EXPECT_EQ(run.parser.position, 0);
  EXPECT_EQ(run.steps.size(), 1u);
}

TEST(TrackingParser, BadPositionCountsAsWaiting) {
  for (int bad : {-1, 10, 77}) {
    TrackingParser parser;
    parser.position = bad;
    const TrackingFeed f = feedTracking(parser, 5);
    EXPECT_FALSE(f.servoStep || f.recordReady);
    EXPECT_EQ(parser.position, 0);
  }
}

TEST(TrackingPacket, DataBytesOf255AreSentAs254) {
  const auto p = makeTrackingPacket(255, 255, 0, 255, 1, 255, 2, 255, 255);
  EXPECT_EQ(Bytes(p.begin(), p.end()), (Bytes{255, 254, 254, 0, 254, 1, 254, 2, 254, 254}));
}

TEST(TrackingRecord, ParsesBackIntoItsFields) {
  TrackingParser parser;
  parser.mx = 3;
  parser.my = 4;
  parser.width = 5;
  parser.height = 6;
  parser.pixels = 7;
  const TrackingRecord r = makeTrackingRecord(parser, 8, 1, 2);
  TrackingRecordFields f{};
  ASSERT_TRUE(parseTrackingRecord(r.bytes.data(), &f));
  EXPECT_EQ((Bytes{f.pan, f.tilt, f.mx, f.my, f.width, f.height, f.pixels, f.confidence}),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(TrackingRecord, RejectsBytesThatAreNoRecord) {
  const uint8_t noStart[10] = {254, 1, 2, 3, 4, 5, 6, 7, 8, 13};
  const uint8_t noEnd[10] = {255, 1, 2, 3, 4, 5, 6, 7, 8, 10};
  EXPECT_FALSE(parseTrackingRecord(noStart, nullptr));
  EXPECT_FALSE(parseTrackingRecord(noEnd, nullptr));
}

}  // namespace
