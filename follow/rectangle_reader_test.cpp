#include "follow/rectangle_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/pty.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::waitUntil;
using Bytes = std::vector<uint8_t>;

// A real SerialPort on the slave of a pseudo-terminal; the test plays the
// camera on the master.
class RectangleReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.open().ok);
    camera = openPort(pty.slavePath());
    ASSERT_TRUE(camera->isOpen);
  }
  void TearDown() override {
    if (reader.joinable()) {
      stop = true;
      wakeReaders(camera.get());
      reader.join();
    }
    closePort(camera.get());
  }

  // Sends bytes from the camera's side and waits until the receive thread
  // has put them in the ring.
  void cameraSends(const Bytes& bytes) {
    const int before = camera->ring.unread();
    cameraSendsToReader(bytes);
    ASSERT_TRUE(waitUntil(
        [&] { return camera->ring.unread() >= before + static_cast<int>(bytes.size()); }));
  }
  // The same while a reader takes them.
  void cameraSendsToReader(const Bytes& bytes) {
    ASSERT_TRUE(platform::writeAll(pty.master(), bytes.data(), bytes.size()));
  }

  // Reads packets until the camera has been silent for a while.
  std::vector<RectanglePacket> readAllPackets() {
    std::vector<RectanglePacket> packets;
    RectanglePacket packet;
    DeviceWait wait(camera.get(), StopCondition(), std::chrono::milliseconds(30));
    while (readRectanglePacket(camera.get(), wait, &packet)) packets.push_back(packet);
    return packets;
  }

  // Runs one readRectanglePacket on a thread of its own until stop.
  void startReader() {
    reader = std::thread([this] {
      DeviceWait wait(camera.get(), StopCondition().orFlag(stop));
      gotPacket = readRectanglePacket(camera.get(), wait, &packet);
      done = true;
    });
  }

  // Waits until the reader has taken every byte and sleeps on the empty
  // ring: it is now waiting for what comes next.
  void waitUntilReaderIsWaiting() {
    ASSERT_TRUE(waitUntil(
        [&] { return camera->ring.unread() == 0 && readersAsleepForTest(camera.get()) == 1; }));
    ASSERT_FALSE(done.load());
  }

  platform::Pty pty;
  std::shared_ptr<SerialPort> camera;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  bool gotPacket = false;
  RectanglePacket packet{};
};

TEST_F(RectangleReaderTest, FindsPacketsInTheStream) {
  struct {
    const char* what;
    Bytes stream;
    std::vector<RectanglePacket> packets;
  } cases[] = {
      {"one packet", {255, 'C', 1, 2, 3, 4, 5, 6}, {{1, 2, 3, 4, 5, 6}}},
      {"two packets back to back",
       {255, 'C', 1, 2, 3, 4, 5, 6, 255, 'C', 40, 5, 44, 40, 200, 50},
       {{1, 2, 3, 4, 5, 6}, {40, 5, 44, 40, 200, 50}}},
      // The second 255 is the byte after the first, not 'C'; the search goes
      // on with the 'C' and so skips this packet.
      {"255 255 'C' is no start", {255, 255, 'C', 9, 9, 9, 9, 9, 9}, {}},
      {"255 255 'C' before a real packet",
       {255, 255, 'C', 9, 9, 9, 9, 9, 9, 255, 'C', 1, 2, 3, 4, 5, 6},
       {{1, 2, 3, 4, 5, 6}}},
      {"garbage, a lone 255 and a stray 'C' first",
       {0, 'C', 16, 255, 1, 'C', 2, 255, 'C', 1, 2, 3, 4, 5, 6},
       {{1, 2, 3, 4, 5, 6}}},
      {"255 inside a packet is data",
       {255, 'C', 255, 255, 16, 32, 48, 64},
       {{255, 255, 16, 32, 48, 64}}},
      {"a packet cut short is not reported", {255, 'C', 1, 2, 3}, {}},
      {"an 'M' packet is skipped",
       {255, 'M', 1, 2, 3, 4, 5, 6, 7, 8, 255, 'C', 1, 2, 3, 4, 5, 6},
       {{1, 2, 3, 4, 5, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cameraSends(c.stream);
    EXPECT_EQ(readAllPackets(), c.packets);
    flush(camera.get());
  }
}

// The byte after a 255 is waited for: a 'C' that is still on its way starts
// the packet all the same.
TEST_F(RectangleReaderTest, WaitsForATagThatArrivesLate) {
  cameraSends({255});
  startReader();
  waitUntilReaderIsWaiting();
  cameraSendsToReader({'C', 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  reader.join();
  EXPECT_TRUE(gotPacket);
  EXPECT_EQ(packet, (RectanglePacket{1, 2, 3, 4, 5, 6}));
}

TEST_F(RectangleReaderTest, WaitsForTheRestOfAPacket) {
  cameraSends({255, 'C', 10, 20});
  startReader();
  waitUntilReaderIsWaiting();
  cameraSendsToReader({30, 40});
  waitUntilReaderIsWaiting();
  cameraSendsToReader({50, 60, 255, 'C'});
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  reader.join();
  EXPECT_TRUE(gotPacket);
  EXPECT_EQ(packet, (RectanglePacket{10, 20, 30, 40, 50, 60}));
  EXPECT_TRUE(waitUntil([&] { return camera->ring.unread() == 2; }))
      << "the next packet's start is left for the next call";
}

// A stop wakes a reader that sleeps on a silent camera, also in the middle
// of a packet, which is then dropped.
TEST_F(RectangleReaderTest, StopEndsAWaitingReader) {
  for (const Bytes& before : {Bytes{}, Bytes{255}, Bytes{255, 'C', 1, 2}}) {
    stop = false;
    done = false;
    if (!before.empty()) cameraSends(before);
    startReader();
    waitUntilReaderIsWaiting();
    stop = true;
    wakeReaders(camera.get());
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    reader.join();
    EXPECT_FALSE(gotPacket);
  }
}

// A stop is obeyed before the next byte is taken: a backlog of packets in
// the ring is not worked off first.
TEST_F(RectangleReaderTest, StopLeavesUnreadBytesAlone) {
  cameraSends({255, 'C', 1, 2, 3, 4, 5, 6});
  stop = true;
  RectanglePacket unused;
  DeviceWait wait(camera.get(), StopCondition().orFlag(stop));
  EXPECT_FALSE(readRectanglePacket(camera.get(), wait, &unused));
  EXPECT_EQ(camera->ring.unread(), 8);
}

}  // namespace
