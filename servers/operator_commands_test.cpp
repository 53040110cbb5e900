#include "servers/operator_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "follow/line_follow.h"
#include "state/bridge_state.h"
#include "testbed/debug_trace.h"
#include "testbed/installed.h"
#include "testbed/queued_items.h"

namespace {

using testing_support::InstalledQueue;
using testing_support::popAll;
using testing_support::QueuedItem;
using testing_support::TracedTest;

const char* const STOP_PACKET = "FF 00 00 00 00 00 01 01 FF";

class OperatorCommands : public TracedTest {
 protected:
  InstalledQueue cameraQueue{com1_queue, "com1_queue"};
  InstalledQueue roverQueue{com2_queue, "com2_queue"};
  InstalledQueue answers{cameraClientQueue, "tcpip5000_queue"};
};

// The three ways to stop: each ends line following and queues the stop
// packet for no client; the console's sends it once more after the loop
// was told to end, and only the window's traces nothing.
TEST_F(OperatorCommands, EachStopEndsLineFollowingAndQueuesTheStopPacket) {
  struct {
    CommandSource source;
    size_t stopPackets;
    std::string trace;
  } cases[] = {{CommandSource::Console, 2, "Stopping\r\n"},
               {CommandSource::RoverClient, 1, "Stopping\r\n"},
               {CommandSource::Window, 1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    followStop.clearForRequest();
    ASSERT_TRUE(runOperatorCommand(c.source, "Stop"));
    EXPECT_TRUE(followStop.raised());
    const std::vector<QueuedItem> packets = popAll(roverQueue.get());
    ASSERT_EQ(packets.size(), c.stopPackets);
    for (const QueuedItem& packet : packets) {
      EXPECT_EQ(testing_support::hex(packet.bytes), STOP_PACKET);
      EXPECT_EQ(packet.callback, noopCompletion);
    }
    EXPECT_EQ(trace->take(), c.trace);
  }
}

// A name that a source does not have is not run for it: nothing traced,
// nothing queued, and the caller goes on to its own commands.
TEST_F(OperatorCommands, ANameIsRunOnlyForTheSourcesThatHaveIt) {
  struct {
    CommandSource source;
    const char* text;
  } cases[] = {
      {CommandSource::CameraClient, "Stop"},   {CommandSource::CameraClient, "FM"},
      {CommandSource::CameraClient, "Follow"}, {CommandSource::RoverClient, "FC"},
      {CommandSource::RoverClient, "DF"},      {CommandSource::RoverClient, "STOPTRACK"},
      {CommandSource::Window, "FC"},           {CommandSource::Window, "DF"},
      {CommandSource::Console, "stop"},        {CommandSource::Console, "Stop "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(static_cast<int>(c.source)));
    followStop.clearForRequest();
    EXPECT_FALSE(runOperatorCommand(c.source, c.text, answers.get()));
    EXPECT_FALSE(followStop.raised());
    EXPECT_EQ(
        queueCount(cameraQueue.get()) + queueCount(roverQueue.get()) + queueCount(answers.get()),
        0);
    EXPECT_EQ(trace->take(), "");
  }
}

}  // namespace
