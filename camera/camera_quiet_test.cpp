// Bringing the camera quiet, on a real pseudo-terminal whose master plays
// the camera: the carriage return goes out, whatever the camera is still
// sending is waited out and dropped, and a stop ends the wait.
#include "camera/camera_quiet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/pty.h"
#include "state/bridge_state.h"
#include "testbed/port_on_pty.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::PortOnPty;
using testing_support::readFromMaster;
using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;

// A camera that sends a byte every few milliseconds until told to stop, or
// until `count` bytes have gone.
class StreamingCamera {
 public:
  StreamingCamera(int master, int count)
      : thread_([this, master, count] {
          for (int i = 0; i < count && !stop_; ++i) {
            platform::writeAll(master, "x", 1);
            ++sent_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          done_ = true;
        }) {}
  ~StreamingCamera() {
    stop_ = true;
    thread_.join();
  }
  bool done() const { return done_; }
  int sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false}, done_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

class CameraQuietTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.open(cameraPort));
    port = line.port();
  }
  void TearDown() override { line.close(); }

  PortOnPty line;
  std::shared_ptr<SerialPort> port;
};

// A silent camera: the carriage return, nothing left in the ring, and a
// return only once the camera has been silent for the quiet time.
TEST_F(CameraQuietTest, SilentCameraGetsItsCarriageReturn) {
  const auto began = Clock::now();
  bringCameraQuiet(port.get(), StopCondition());
  EXPECT_GE(Clock::now() - began, CAMERA_QUIET_TIME);
  EXPECT_EQ(readFromMaster(line.master(), 1), std::vector<uint8_t>{'\r'});
  EXPECT_EQ(port->ring.unread(), 0);
}

// A camera still sending (the rest of a frame, a stream) is waited out, and
// none of its bytes is left for the next command's answer.
TEST_F(CameraQuietTest, BytesStillComingAreWaitedOutAndDropped) {
  StreamingCamera camera(line.master(), 60);  // about 300 ms of bytes
  ASSERT_TRUE(waitUntil([&] { return camera.sent() > 0; }));
  bringCameraQuiet(port.get(), StopCondition());
  // The wait itself ends after the last byte unless the camera's own thread
  // stalls for longer than the quiet time, which a loaded machine may do:
  // what is checked is that nothing of the stream is left.
  EXPECT_EQ(port->ring.unread(), 0);
  if (camera.done()) {
    EXPECT_EQ(readFromMaster(line.master(), 1), std::vector<uint8_t>{'\r'});
  }
}

// A stop ends the wait even while the camera goes on sending: the call
// returns before its limit, which is the only other way out while the camera
// is never silent.
TEST_F(CameraQuietTest, AStopEndsTheWait) {
  StreamingCamera camera(line.master(), 2000);  // about 10 s of bytes
  ASSERT_TRUE(waitUntil([&] { return camera.sent() > 0; }));
  std::atomic<bool> stop{false};
  std::atomic<bool> returned{false};
  const auto began = Clock::now();
  std::atomic<Clock::duration> took{};
  std::thread quiet([&] {
    bringCameraQuiet(port.get(), StopCondition().orFlag(stop));
    took = Clock::now() - began;
    returned = true;
  });
  ASSERT_TRUE(waitUntil([&] { return camera.sent() > 20; }));
  EXPECT_FALSE(returned.load());
  stop = true;
  wakeReaders(port.get());
  EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
  quiet.join();
  EXPECT_LT(took.load(), CAMERA_QUIET_LIMIT)
      << "the wait ran to its limit: the stop did not end it";
  EXPECT_FALSE(camera.done());
}

// A port that cannot be read (none, never opened, closed) is not waited on:
// each call returns well within the quiet time that any wait would take. The
// quickest of three calls is measured, so that a stall of this thread cannot
// pass for a wait.
TEST(CameraQuiet, APortThatCannotBeReadReturnsAtOnce) {
  SerialPort neverOpened;
  PortOnPty closed;
  ASSERT_TRUE(closed.open(cameraPort));
  const std::shared_ptr<SerialPort> closedPort = closed.port();
  closed.close();
  const struct {
    const char* what;
    SerialPort* port;
  } cases[] = {{"none", nullptr}, {"never opened", &neverOpened}, {"closed", closedPort.get()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto quickest = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto began = Clock::now();
      bringCameraQuiet(c.port, StopCondition());
      quickest = std::min(quickest, Clock::now() - began);
    }
    EXPECT_LT(quickest, CAMERA_QUIET_TIME);
  }
}

}  // namespace
