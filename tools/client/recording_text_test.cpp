#include "tools/client/recording_text.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/recording_channels.h"

namespace {

mcap::ReadMessage message(uint16_t channel, uint64_t time, const std::string& json) {
  mcap::ReadMessage m;
  m.channelId = channel;
  m.logTime = time;
  m.data.assign(json.begin(), json.end());
  return m;
}

// Each kind of channel as the replay prints it: the serial bytes in hex,
// the trace as quoted text, a frame by its size, other values as their JSON.
TEST(ReplayText, EachChannelPrintsItsOwnWay) {
  mcap::Recording recording;
  for (const recording::ChannelInfo& info : recording::channels()) {
    const auto id = static_cast<uint16_t>(recording.channels.size() + 1);
    recording.channels[id] = {id, 1, info.topic, "json"};
  }
  auto id = [](recording::Channel channel) { return static_cast<uint16_t>(channel) + 1; };
  const uint8_t bytes[] = {0x47, 0x56, 0x0D, 0xFF};
  const std::string steering = recording::steeringJson(30, 50, 0);
  struct Case {
    mcap::ReadMessage message;
    std::string line;
  } cases[] = {
      {message(id(recording::Channel::ToCamera), 2'500'000'000,
               recording::serialJson(bytes, sizeof bytes)),
       "1.500000 /serial/to_camera 47 56 0D FF"},
      {message(id(recording::Channel::Trace), 1'000'001'000, recording::traceJson("Hi\r\n", 4)),
       "0.000001 /trace \"Hi\\r\\n\""},
      {message(id(recording::Channel::Frame), 1'000'000'000,
               recording::frameImageJson(bytes, 0, 1'000'000'000)),
       "0.000000 /camera/frame image 80x143 rgb8"},
      {message(id(recording::Channel::Steering), 1'000'000'000, steering),
       "0.000000 /follow/steering " + steering},
      {message(99, 1'000'000'000, "{}"), "0.000000 ? {}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageLine(recording, c.message, 1'000'000'000), c.line);
  }
}

}  // namespace
