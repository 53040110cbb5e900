#include "tools/web/web_commands.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Builds the expected bytes one at a time, since a plain string literal would be cut off at its
// first zero byte.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

// In the packets expected here the eighth byte is the low byte of the sum of the six value bytes
// and the seventh byte. Drive 100 gives 0x64 + 1 = 0x65, and pan 150 with tilt 90 gives 0x96 +
// 0x5A + 0x18 = 0x108, kept as 0x08.
TEST(WebCommands, RoverPayloadsAreTheControllersPackets) {
  std::string payload;
  ASSERT_TRUE(drivePayload(json{{"value", 0}}, &payload).ok);
  EXPECT_EQ(payload, "RM " + bytes({0xFF, 0, 0, 0, 0, 0, 1, 1, 0xFF}));  // the stop packet
  ASSERT_TRUE(drivePayload(json{{"value", 100}}, &payload).ok);
  EXPECT_EQ(payload, "RM " + bytes({0xFF, 0x64, 0, 0, 0, 0, 1, 0x65, 0xFF}));
  // -1 travels as the byte 0xFF, and 0xFF + 2 = 0x101 leaves 1 in the eighth byte.
  ASSERT_TRUE(steerPayload(json{{"value", -1}}, &payload).ok);
  EXPECT_EQ(payload, "RM " + bytes({0xFF, 0, 0xFF, 0, 0, 0, 2, 1, 0xFF}));
  ASSERT_TRUE(servoPayload(json{{"pan", 150}, {"tilt", 90}}, &payload).ok);
  EXPECT_EQ(payload, "RM " + bytes({0xFF, 0, 0, 0, 0x96, 0x5A, 0x18, 0x08, 0xFF}));
}

TEST(WebCommands, OutOfRangeAndMalformedValuesAreRefusedInWords) {
  using Check = CommandCheck (*)(const json&, std::string*);
  struct Case {
    Check check;
    json body;
    std::string inError;
  };
  const Case cases[] = {
      {drivePayload, json{{"value", 128}}, "\"value\" must be from -127 to 127, not 128"},
      // Beyond every signed 64-bit number, and the most negative one.
      {drivePayload, json::parse(R"({"value": 9223372036854775808})"), "not 9223372036854775808"},
      {drivePayload, json::parse(R"({"value": 18446744073709551615})"), "not 18446744073709551615"},
      {drivePayload, json::parse(R"({"value": -9223372036854775808})"), "not -9223372036854775808"},
      {drivePayload, json::parse(R"({"value": 100000000000000000000})"), "-127 to 127, not 1"},
      {drivePayload, json{{"value", "fast"}}, "whole number"},
      {drivePayload, json{{"value", 1.5}}, "whole number"},
      {drivePayload, json::object(), "\"value\" is missing"},
      // Above the signed range: refused as written, never wrapped to -1.
      {drivePayload, json{{"value", 18446744073709551615ULL}}, "not 18446744073709551615"},
      {steerPayload, json{{"value", 9223372036854775808ULL}}, "not 9223372036854775808"},
      {drivePayload, json{{"value", -9223372036854775807LL - 1}}, "not -9223372036854775808"},
      // A body's numbers that are not negative are read as unsigned: the
      // lower bound holds for them too.
      {servoPayload, json::parse(R"({"pan": 0, "tilt": 90})"),
       "\"pan\" must be from 25 to 240, not 0"},
      {steerPayload, json{{"value", -128}}, "-127 to 127"},
      {servoPayload, json{{"pan", 241}, {"tilt", 90}}, "\"pan\" must be from 25 to 240"},
      {servoPayload, json{{"pan", 150}, {"tilt", 34}}, "\"tilt\" must be from 35 to 240"},
      {servoPayload, json{{"pan", 0}, {"tilt", 90}}, "\"pan\""},
      {consoleLine, json{{"line", "EXIT\r\nStop"}}, "printable ASCII"},
      {consoleLine, json{{"line", std::string(99, 'x')}}, "at most 98"},
      {consoleLine, json{{"line", 5}}, "must be a string"},
  };
  for (const auto& c : cases) {
    std::string payload;
    const CommandCheck check = c.check(c.body, &payload);
    EXPECT_FALSE(check.ok) << c.body.dump();
    EXPECT_NE(check.error.find(c.inError), std::string::npos) << check.error;
    EXPECT_TRUE(payload.empty());
  }
}

// The bounds for red run past 255 (240 + 30) and those for green and blue below 0 (16 - 30), so
// both clamps are exercised.
TEST(WebCommands, TrackRequestBoundsAndMessage) {
  TrackRequest request;
  const json body = {{"r", 240},        {"g", 16},    {"b", 16},
                     {"tolerance", 30}, {"pan", 145}, {"tilt", 115}};
  ASSERT_TRUE(trackRequest(body, &request).ok);
  EXPECT_EQ(request.cameraCommand, "TC 210 255 0 46 0 46");  // clamped to 0..255
  EXPECT_EQ(request.payload, "TR " + bytes({145, 115}) + "TC 210 255 0 46 0 46\r");

  // With tolerance 0 each minimum equals its maximum. The request object is the one filled above,
  // so this also shows that the old command text is replaced, not extended.
  json exact = body;
  exact["tolerance"] = 0;
  ASSERT_TRUE(trackRequest(exact, &request).ok);
  EXPECT_EQ(request.cameraCommand, "TC 240 240 16 16 16 16");

  struct Case {
    const char* field;
    json value;
    const char* inError;
  };
  const Case refused[] = {
      {"tolerance", -1, "\"tolerance\" must be from 0 to 255, not -1"},
      {"pan", 250, "\"pan\" must be from 25 to 240"},
      {"tilt", 10, "\"tilt\""},
      {"g", 256, "\"g\""},
      {"r", nullptr, "\"r\" must be a whole number"},
  };
  for (const auto& c : refused) {
    // Each case spoils one field of a body that is otherwise accepted, so the error can come from
    // that field alone. The nullptr becomes a JSON null: present, but no number.
    json bad = body;
    bad[c.field] = c.value;
    const CommandCheck check = trackRequest(bad, &request);
    EXPECT_FALSE(check.ok) << c.field;
    EXPECT_NE(check.error.find(c.inError), std::string::npos) << check.error;
  }
}

TEST(WebCommands, ConsoleLineGetsItsLineEnd) {
  std::string line;
  ASSERT_TRUE(consoleLine(json{{"line", "RC GV"}}, &line).ok);
  EXPECT_EQ(line, "RC GV\r\n");
  // An empty line is accepted and becomes a bare CR LF.
  ASSERT_TRUE(consoleLine(json{{"line", ""}}, &line).ok);
  EXPECT_EQ(line, "\r\n");
}

// The second text is no JSON at all, while the third is well formed but an array; the two get
// different sentences.
TEST(WebCommands, BodiesMustBeJsonObjects) {
  json body;
  EXPECT_TRUE(parseBody(R"({"value": 3})", &body).ok);
  EXPECT_EQ(parseBody("{value: 3", &body).error, "the request body is not JSON");
  EXPECT_EQ(parseBody("[1, 2]", &body).error, "the request body must be a JSON object");
}

}  // namespace
