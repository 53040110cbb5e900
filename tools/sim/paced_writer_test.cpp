#include "tools/sim/paced_writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/pty.h"

namespace sim {
namespace {

// A paced line never delivers a byte before its wire time: after a reader
// has seen n bytes of a burst, at least n byte times have passed since the
// burst began. Only this lower bound is checked, as any load only delays.
TEST(PacedWriter, NeverRunsAheadOfThe115200Line) {
  platform::Pty pty;
  ASSERT_TRUE(pty.open(true).ok);
  std::atomic<bool> stop{false};
  const std::string burst(600, 'x');
  const Clock::time_point start = Clock::now();
  std::thread writerThread([&] {
    PtyMasterLine line(pty.master());
    PacedWriter writer(line, true, stop);
    writer.write(burst.substr(0, 300));
    writer.write(burst.substr(300));  // follows at once: the same schedule goes on
  });
  size_t received = 0;
  bool ahead = false;
  while (received < burst.size() && Clock::now() - start < std::chrono::seconds(20)) {
    char buffer[64];
    const long got = platform::readSome(pty.slave(), buffer, sizeof buffer, 100);
    if (got <= 0) continue;
    received += static_cast<size_t>(got);
    if (Clock::now() < start + BYTE_TIME * static_cast<int64_t>(received)) ahead = true;
  }
  writerThread.join();
  EXPECT_EQ(received, burst.size());
  EXPECT_FALSE(ahead);
  EXPECT_GE(Clock::now() - start, BYTE_TIME * 600);
}

TEST(PacedWriter, UnpacedWritesEverythingAndStopEndsAPacedBurst) {
  platform::Pty pty;
  ASSERT_TRUE(pty.open(true).ok);
  std::atomic<bool> stop{false};
  PtyMasterLine line(pty.master());
  PacedWriter unpaced(line, false, stop);
  EXPECT_TRUE(unpaced.write("hello"));
  char buffer[16];
  EXPECT_EQ(platform::readSome(pty.slave(), buffer, sizeof buffer, 5000), 5);

  stop.store(true);
  PacedWriter paced(line, true, stop);
  EXPECT_FALSE(paced.write(std::string(100000, 'y')));  // would take 8.7 s
}

TEST(PacedWriter, ByteDueTimes) {
  const Clock::time_point start{};
  EXPECT_EQ(byteDueTime(start, 0) - start, BYTE_TIME);
  EXPECT_EQ(byteDueTime(start, 11519) - start, BYTE_TIME * 11520);  // about one second
  EXPECT_NEAR(std::chrono::duration<double>(BYTE_TIME * 11520).count(), 1.0, 0.0001);
}

}  // namespace
}  // namespace sim
