// Bringing the camera quiet, on a real pseudo-terminal whose master plays
// the camera: the carriage return goes out, whatever the camera is still
// sending is waited out and dropped, and a stop ends the wait.
#include "camera/camera_quiet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/bridge_state.h"
#include "platform/pty.h"
#include "tests/support/port_on_pty.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::PortOnPty;
using testing_support::readFromMaster;
using testing_support::waitUntil;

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

// A silent camera: the carriage return, and nothing left in the ring.
TEST_F(CameraQuietTest, SilentCameraGetsItsCarriageReturn) {
  bringCameraQuiet(port.get(), StopCondition());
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

// A stop ends the wait even while the camera goes on sending.
TEST_F(CameraQuietTest, AStopEndsTheWait) {
  StreamingCamera camera(line.master(), 2000);  // about 10 s of bytes
  ASSERT_TRUE(waitUntil([&] { return camera.sent() > 0; }));
  std::atomic<bool> stop{false};
  std::atomic<bool> returned{false};
  std::thread quiet([&] {
    bringCameraQuiet(port.get(), StopCondition().orFlag(stop));
    returned = true;
  });
  ASSERT_TRUE(waitUntil([&] { return camera.sent() > 20; }));
  EXPECT_FALSE(returned.load());
  stop = true;
  wakeReaders(port.get());
  EXPECT_TRUE(waitUntil([&] { return returned.load(); }, std::chrono::seconds(3)));
  quiet.join();
  EXPECT_FALSE(camera.done());
}

TEST(CameraQuiet, MissingPortReturnsAtOnce) { bringCameraQuiet(nullptr, StopCondition()); }

}  // namespace
