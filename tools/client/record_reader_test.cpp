/*
 * Feeds hand-built byte streams through a TrackingRecordReader and compares the printed lines with
 * the expected text. The streams cover whole records, a record with a lost byte and one cut off at
 * the end; the reader's counters then show where the remaining bytes went.
 */
#include "tools/client/record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> record(uint8_t pan, uint8_t tilt, uint8_t mx, uint8_t my, uint8_t width,
                            uint8_t height, uint8_t pixels, uint8_t confidence) {
  return {255, pan, tilt, mx, my, width, height, pixels, confidence, 13};
}

// The reader is passed by reference so that a test can look at its counters afterwards. Fields are
// formatted as soon as feed returns true, because a later record overwrites them.
std::vector<std::string> readAll(TrackingRecordReader& reader, const std::vector<uint8_t>& bytes,
                                 bool csv = false) {
  std::vector<std::string> lines;
  for (uint8_t b : bytes) {
    if (reader.feed(b)) lines.push_back(formatTrackingRecord(reader.fields(), csv));
  }
  return lines;
}

TEST(TrackingRecordReader, PrintsEachRecordPlainOrAsCsv) {
  const auto bytes = record(145, 115, 40, 72, 10, 12, 30, 80);
  TrackingRecordReader plain, csv;
  EXPECT_EQ(readAll(plain, bytes),
            std::vector<std::string>{
                "pan=145 tilt=115 mx=40 my=72 width=10 height=12 pixels=30 confidence=80"});
  EXPECT_EQ(readAll(csv, bytes, true), std::vector<std::string>{"145,115,40,72,10,12,30,80"});
  EXPECT_STREQ(TRACKING_CSV_HEADER, "ms,pan,tilt,mx,my,width,height,pixels,confidence");
}

TEST(TrackingRecordReader, ResynchronisesAfterLostBytes) {
  std::vector<uint8_t> bytes = {7, 8};  // debris before the first record
  auto first = record(100, 101, 1, 2, 3, 4, 5, 6);
  first.erase(first.begin() + 4);  // a record that lost a byte
  bytes.insert(bytes.end(), first.begin(), first.end());
  const auto second = record(200, 201, 11, 12, 255, 14, 15, 16);  // a width of 255 inside
  bytes.insert(bytes.end(), second.begin(), second.end());
  const auto third = record(30, 31, 21, 22, 23, 24, 25, 26);
  bytes.insert(bytes.end(), third.begin(), third.end());

  TrackingRecordReader reader;
  EXPECT_EQ(readAll(reader, bytes, true),
            (std::vector<std::string>{"200,201,11,12,255,14,15,16", "30,31,21,22,23,24,25,26"}));
  // 7 and 8 are dropped on arrival. The nine bytes left of the first record take the second
  // record's 255 as their tenth byte, fail to parse and are dropped up to that 255, which then
  // leads the second record.
  EXPECT_EQ(reader.droppedBytes(), 2 + 9);
  EXPECT_EQ(reader.pendingBytes(), 0);
}

TEST(TrackingRecordReader, AStreamCutMidRecordLeavesItPending) {
  auto bytes = record(1, 2, 3, 4, 5, 6, 7, 8);
  const auto cut = record(9, 9, 9, 9, 9, 9, 9, 9);
  // Six bytes: the leading 255 and five values.
  bytes.insert(bytes.end(), cut.begin(), cut.begin() + 6);
  TrackingRecordReader reader;
  EXPECT_EQ(readAll(reader, bytes).size(), 1u);
  EXPECT_EQ(reader.pendingBytes(), 6);
}

}  // namespace
