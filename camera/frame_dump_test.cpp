// frameDump against a camera on a real pseudo-terminal, with real clients
// on the dump and debug ports.
#include "camera/frame_dump.h"

#include <gtest/gtest.h>

#include "testbed/camera_test_rig.h"

namespace {

using camera_test::Bytes;
using camera_test::cameraFrame;
using camera_test::CameraRig;
using camera_test::Completion;
using camera_test::waitUntil;
using testing_support::hex;

constexpr auto QUIET = std::chrono::milliseconds(300);

class FrameDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.openCamera());
    ASSERT_TRUE(rig.openClients());
  }
  // Reads the dump client until it has `size` bytes, then a little longer
  // to see that nothing follows.
  Bytes dumped(size_t size) {
    rig.dump->readUntil([&](const std::string& got) { return got.size() >= size; });
    rig.dump->drainFor(std::chrono::milliseconds(50));
    Bytes got = rig.dump->receivedBytes();
    rig.dump->clear();
    return got;
  }
  std::string traceOfDone(int count) {
    return "Dump frame completed successfully\r\nSend " + std::to_string(count) + " bytes\r\n";
  }

  CameraRig rig;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The frame ends at the first ':' after a byte 3; a ':' before it is data.
TEST_F(FrameDumpTest, SendsEverythingUpToThePromptAfterTheEndMark) {
  const Bytes cases[] = {
      text("abc\x03:"), text(":\x03x:"),
      cameraFrame(80, 143),  // the camera's full picture, 34407 bytes
  };
  for (const Bytes& frame : cases) {
    rig.debug->clear();
    Completion dump(frameDump);
    ASSERT_TRUE(rig.cameraSends(frame));
    ASSERT_TRUE(dump.finished());
    const Bytes got = dumped(frame.size());
    EXPECT_EQ(got.size(), frame.size());
    EXPECT_TRUE(got == frame) << "first bytes "
                              << hex(Bytes(got.begin(),
                                           got.begin() + std::min<size_t>(got.size(), 16)));
    EXPECT_TRUE(rig.debug->waitFor(traceOfDone(static_cast<int>(frame.size()))))
        << rig.debug->received();
    EXPECT_EQ(rig.debug->received().find("Timedout"), std::string::npos);
    EXPECT_EQ(rig.unreadInRing(), 0);
  }
}

// A camera answers a dump with its next frame; one with a slow clock starts
// it a quarter of a second after its acknowledgement (or after the command).
TEST_F(FrameDumpTest, FrameThatStartsAQuarterSecondLateIsDumpedWhole) {
  const Bytes frame = cameraFrame(80, 143);
  for (bool acknowledgedFirst : {false, true}) {
    rig.debug->clear();
    Completion dump(frameDump);
    if (acknowledgedFirst) {
      ASSERT_TRUE(rig.cameraSends(Bytes(frame.begin(), frame.begin() + 4)));
    }
    // The camera's own pause, not a wait for the dump.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(rig.cameraSends(acknowledgedFirst ? Bytes(frame.begin() + 4, frame.end()) : frame));
    ASSERT_TRUE(dump.finished());
    EXPECT_TRUE(dumped(frame.size()) == frame);
    EXPECT_TRUE(rig.debug->waitFor(traceOfDone(static_cast<int>(frame.size()))));
    EXPECT_EQ(rig.debug->received().find("Timedout"), std::string::npos) << acknowledgedFirst;
  }
}

// Silence after the last byte (or from the start) ends the dump, and what
// was stored is sent as the frame, nothing included.
TEST_F(FrameDumpTest, SilentCameraTimesOutAndSendsWhatCame) {
  const Bytes cases[] = {{}, text("ACK\r\x01\x02\x10\x11")};
  for (const Bytes& partial : cases) {
    rig.debug->clear();
    Completion dump(frameDump);
    ASSERT_TRUE(rig.cameraSends(partial));
    ASSERT_TRUE(dump.finished());
    EXPECT_TRUE(rig.debug->waitFor("Timedout\r\n" + traceOfDone(static_cast<int>(partial.size()))))
        << rig.debug->received();
    EXPECT_TRUE(dumped(partial.size()) == partial);
  }
}

TEST_F(FrameDumpTest, StopMidDumpSendsNothingAndLeavesTheRestInTheRing) {
  const Bytes frame = cameraFrame(10, 20);
  const Bytes firstHalf(frame.begin(), frame.begin() + frame.size() / 2);
  const Bytes rest(frame.begin() + frame.size() / 2, frame.end());
  Completion dump(frameDump);
  ASSERT_TRUE(rig.cameraSends(firstHalf));
  ASSERT_TRUE(waitUntil([&] {  // the dump has read it
    return rig.receivedInRing() == static_cast<int>(firstHalf.size()) && rig.unreadInRing() == 0;
  }));
  ASSERT_TRUE(dump.running());
  stopDump.request();
  ASSERT_TRUE(dump.finished());
  ASSERT_TRUE(rig.cameraSends(rest));
  EXPECT_TRUE(waitUntil([&] { return rig.unreadInRing() == static_cast<int>(rest.size()); }))
      << rig.unreadInRing() << " of " << rest.size();
  EXPECT_TRUE(rig.debug->waitFor("Stopped DF\r\n"));
  rig.dump->drainFor(QUIET);
  EXPECT_TRUE(rig.dump->received().empty()) << rig.dump->received().size() << " bytes sent";
  EXPECT_EQ(rig.debug->received().find("Send "), std::string::npos);
}

// A "STOPDF" that came while "DF\r" waited in the queue, and the bridge's
// shutdown: the dump ends before it takes anything. After the stop, what
// the camera sends of the frame it was asked for is dropped, so that the
// next command does not get it; the shutdown leaves the ring as it is.
TEST_F(FrameDumpTest, StopOrShutdownBeforeTheDumpEndsItUnsent) {
  const Bytes frame = text("ACK\r\x01\x02\x10\x03:");
  const struct {
    const char* what;
    void (*raise)();
    void (*lower)();
    int leftInRing;
  } cases[] = {
      {"STOPDF", [] { stopDump.raise(); }, [] { stopDump.clearForRequest(); }, 0},
      {"shutdown", [] { shutdownFlag = true; }, [] { shutdownFlag = false; },
       static_cast<int>(frame.size())},
  };
  for (const auto& c : cases) {
    rig.debug->clear();
    ASSERT_TRUE(rig.cameraSends(frame));
    ASSERT_TRUE(waitUntil([&] { return rig.unreadInRing() == static_cast<int>(frame.size()); }));
    c.raise();
    {
      Completion dump(frameDump);
      ASSERT_TRUE(dump.finished());
    }
    c.lower();
    EXPECT_TRUE(rig.debug->waitFor("Stopped DF\r\nFrame dump off\r\n")) << rig.debug->received();
    EXPECT_EQ(rig.unreadInRing(), c.leftInRing) << c.what;
    flush(cameraPort.load().get());
  }
  rig.dump->drainFor(QUIET);
  EXPECT_TRUE(rig.dump->received().empty());
}

// "STOPDF" and then a new "DF" before the dump has looked at the flag (both
// in one chunk): the request clears stopDump again, yet the dump under way
// is abandoned, not sent when its frame completes; the new dump is not
// abandoned by the stop that came before its request.
TEST_F(FrameDumpTest, StopFollowedAtOnceByANewRequestAbandonsTheOldDumpOnly) {
  const Bytes frame = cameraFrame(10, 20);
  const Bytes firstHalf(frame.begin(), frame.begin() + frame.size() / 2);
  const Bytes rest(frame.begin() + frame.size() / 2, frame.end());
  {
    Completion oldDump(frameDump);
    ASSERT_TRUE(rig.cameraSends(firstHalf));
    ASSERT_TRUE(waitUntil([&] {  // the dump is under way: it has read the half
      return rig.receivedInRing() == static_cast<int>(firstHalf.size()) && rig.unreadInRing() == 0;
    }));
    stopDump.request();          // "STOPDF"
    stopDump.clearForRequest();  // "DF": queued behind the dump under way
    ASSERT_TRUE(rig.cameraSends(rest));
    ASSERT_TRUE(oldDump.finished());
  }
  EXPECT_TRUE(rig.debug->waitFor("Stopped DF\r\n")) << rig.debug->received();
  EXPECT_EQ(rig.debug->received().find("Send "), std::string::npos);
  rig.dump->drainFor(QUIET);
  EXPECT_TRUE(rig.dump->received().empty())
      << rig.dump->received().size() << " bytes of an abandoned dump sent";
  flush(cameraPort.load().get());

  rig.debug->clear();
  Completion newDump(frameDump);
  ASSERT_TRUE(rig.cameraSends(frame));
  ASSERT_TRUE(newDump.finished());
  EXPECT_TRUE(dumped(frame.size()) == frame);
  EXPECT_TRUE(rig.debug->waitFor(traceOfDone(static_cast<int>(frame.size()))))
      << rig.debug->received();
}

// Past the buffer the frame is read on to its end and the excess dropped:
// the full buffer is sent and the camera's next answer starts clean.
TEST_F(FrameDumpTest, FrameLongerThanTheBufferIsCutAndReadToItsEnd) {
  Bytes frame = cameraFrame(80, 143);
  frame.pop_back();  // the prompt
  frame.pop_back();  // the end mark
  while (frame.size() < DUMP_BUFFER_SIZE + 1000) frame.push_back(0x40);
  frame.push_back(3);
  frame.push_back(':');
  const int dropped = static_cast<int>(frame.size()) - DUMP_BUFFER_SIZE;
  {
    Completion dump(frameDump);
    ASSERT_TRUE(rig.cameraSends(frame));
    ASSERT_TRUE(dump.finished());
  }
  EXPECT_TRUE(dumped(DUMP_BUFFER_SIZE) == Bytes(frame.begin(), frame.begin() + DUMP_BUFFER_SIZE));
  EXPECT_TRUE(rig.debug->waitFor("Dropped " + std::to_string(dropped) +
                                 " bytes past the buffer\r\n" + traceOfDone(DUMP_BUFFER_SIZE)))
      << rig.debug->received();
  EXPECT_EQ(rig.unreadInRing(), 0);

  const Bytes next = text("ACK\r\x01\x03:");
  Completion dump(frameDump);
  ASSERT_TRUE(rig.cameraSends(next));
  ASSERT_TRUE(dump.finished());
  EXPECT_TRUE(dumped(next.size()) == next);
}

}  // namespace
