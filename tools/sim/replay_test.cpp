#include "tools/sim/replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/recording_channels.h"
#include "record/mcap_writer.h"
#include "testbed/temp_folder.h"

namespace {

using recording::Channel;

// Each answer waits for the bytes the bridge had sent before it, and for
// its pause after the later of the bridge's last write and the previous
// answer; the two devices keep their own counts.
TEST(Replay, AnswersWaitForWhatCameBeforeThem) {
  testing_support::TempFolder folder;
  const std::string path = folder.file("r.mcap");
  {
    mcap::McapWriter writer;
    ASSERT_TRUE(writer.open(path, {}));
    uint16_t ids[recording::CHANNEL_COUNT];
    const uint16_t schema = writer.addSchema("s", "jsonschema", "{}");
    for (const recording::ChannelInfo& info : recording::channels()) {
      ids[static_cast<int>(info.channel)] = writer.addChannel(schema, info.topic, "json");
    }
    auto add = [&](Channel channel, uint64_t time, const std::string& bytes) {
      const std::string json =
          recording::serialJson(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      writer.addMessage(ids[static_cast<int>(channel)], time,
                        reinterpret_cast<const uint8_t*>(json.data()), json.size());
    };
    add(Channel::ToCamera, 10, "GV\r");
    add(Channel::ToRover, 12, "123456789");
    add(Channel::FromCamera, 15, "ACK\r");
    add(Channel::FromCamera, 40, ":");
    add(Channel::FromRover, 20, "RS");
    add(Channel::ToCamera, 50, "\r\r");
    add(Channel::FromCamera, 52, "ACK\r:");
    add(Channel::Trace, 60, "not a line");
    ASSERT_TRUE(writer.close());
  }
  sim::ReplayScript script;
  std::string error;
  ASSERT_TRUE(sim::loadReplay(path, &script, &error)) << error;
  ASSERT_EQ(script.camera.size(), 3u);
  EXPECT_EQ(script.camera[0].sentBefore, 3u);
  EXPECT_EQ(script.camera[0].pauseNs, 5u);
  EXPECT_EQ(script.camera[1].sentBefore, 3u);
  EXPECT_EQ(script.camera[1].pauseNs, 25u);
  EXPECT_EQ(script.camera[2].sentBefore, 5u);
  EXPECT_EQ(script.camera[2].pauseNs, 2u);
  EXPECT_EQ(std::string(script.camera[2].bytes.begin(), script.camera[2].bytes.end()), "ACK\r:");
  ASSERT_EQ(script.rover.size(), 1u);
  EXPECT_EQ(script.rover[0].sentBefore, 9u);
  EXPECT_EQ(script.rover[0].pauseNs, 8u);
}

TEST(Replay, MissingOrDamagedFileIsNamed) {
  sim::ReplayScript script;
  std::string error;
  EXPECT_FALSE(sim::loadReplay("/nonexistent/r.mcap", &script, &error));
  EXPECT_EQ(error, "/nonexistent/r.mcap: No such file or directory");
}

}  // namespace
