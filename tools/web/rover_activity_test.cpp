#include "tools/web/rover_activity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool feed(RoverActivityReader& reader, const std::string& text) {
  return reader.feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The bridge's trace of a packet it wrote to the rover: signed decimals.
std::string packetTrace(const std::string& bytes) {
  return "\r\nC2QT Really Sending " + bytes + "  to rover.  com2q size = 0\r\n";
}

TEST(RoverActivity, TheTraceSwitchesAndPacketsGiveWhatTheRoverDoes) {
  struct Case {
    const char* name;
    std::string trace;
    RoverActivity expected;
  };
  auto with = [](auto change) {
    RoverActivity a;
    change(a);
    return a;
  };
  const Case cases[] = {
      {"line following on", "Line following on\r\n", with([](auto& a) { a.following = true; })},
      {"and off again", "Line following on\r\nLine following off\r\n", RoverActivity()},
      {"tracking and a dump", "Tracking on\r\nFrame dump on\r\n",
       with([](auto& a) { a.tracking = a.dumping = true; })},
      {"drive 80", packetTrace("-1 80 0 0 0 0 1 81 -1"), with([](auto& a) {
         a.known = true;
         a.drive = 80;
       })},
      {"drive -3 with steering -3", packetTrace("-1 -3 -3 0 0 0 3 -3 -1"), with([](auto& a) {
         a.known = true;
         a.drive = a.steer = -3;
       })},
      {"the stop packet after a drive",
       packetTrace("-1 80 0 0 0 0 1 81 -1") + packetTrace("-1 0 0 0 0 0 1 1 -1"),
       with([](auto& a) { a.known = true; })},
      // Line following's start: drive 100, pan 150, tilt 90.
      {"servos leave the drive as it was",
       packetTrace("-1 100 0 0 -106 90 25 109 -1") + packetTrace("-1 0 0 0 -111 115 24 28 -1"),
       with([](auto& a) {
         a.known = true;
         a.drive = 100;
       })},
      {"a bad checksum is no packet", packetTrace("-1 80 0 0 0 0 1 82 -1"), RoverActivity()},
      {"typed bytes are no packet", packetTrace("72 105"), RoverActivity()},
      {"a refusal is kept", "Line following refused: the camera is busy with tracking\r\n",
       with([](auto& a) {
         a.refusal = "Line following refused: the camera is busy with tracking";
       })},
      {"a switch inside a longer line is none", "echo: Line following on, said the man\r\n",
       RoverActivity()},
  };
  for (const Case& c : cases) {
    RoverActivityReader reader;
    feed(reader, c.trace);
    const RoverActivity& got = reader.activity();
    EXPECT_EQ(got.following, c.expected.following) << c.name;
    EXPECT_EQ(got.tracking, c.expected.tracking) << c.name;
    EXPECT_EQ(got.dumping, c.expected.dumping) << c.name;
    EXPECT_EQ(got.known, c.expected.known) << c.name;
    EXPECT_EQ(got.drive, c.expected.drive) << c.name;
    EXPECT_EQ(got.steer, c.expected.steer) << c.name;
    EXPECT_EQ(got.refusal, c.expected.refusal) << c.name;
  }
}

TEST(RoverActivity, ALineSplitAcrossPiecesCountsOnceWhole) {
  RoverActivityReader reader;
  const std::string trace = packetTrace("-1 80 0 0 0 0 1 81 -1");
  bool changed = false;
  for (char c : trace) changed = feed(reader, std::string(1, c)) || changed;
  EXPECT_TRUE(changed);
  EXPECT_EQ(reader.activity().drive, 80);
  EXPECT_FALSE(feed(reader, trace));  // the same again changes nothing
  reader.reset();
  EXPECT_EQ(reader.activity().drive, 0);
}

TEST(RoverActivity, TheStripSaysItInWords) {
  RoverActivity a;
  EXPECT_EQ(activityStrip(a, false, false, false), std::vector<std::string>{"Standing still"});
  a.following = true;
  a.drive = 80;
  a.steer = -3;
  EXPECT_EQ(
      activityStrip(a, true, true, false),
      (std::vector<std::string>{"STOP latched", "Following", "Drive 80, steer -3", "Tracking"}));
  EXPECT_EQ(activityStrip(RoverActivity(), false, false, true),
            std::vector<std::string>{"Frame dump"});
}

}  // namespace
