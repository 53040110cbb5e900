#include "serial/receive_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testbed/wait_until.h"

namespace {

using testing_support::waitUntil;

// The byte that the n-th stored byte (from 1) carries: a pattern that does
// not repeat with the ring's size, so a byte read out of order shows.
uint8_t nth(int n) { return static_cast<uint8_t>((n * 7 + n / 256) & 0xFF); }

std::vector<uint8_t> takeAll(ReceiveRing& ring) {
  std::vector<uint8_t> out;
  uint8_t byte;
  while (ring.take(&byte)) out.push_back(byte);
  return out;
}

class RingTest : public ::testing::Test {
 protected:
  // 40000 bytes is too big for a test's stack frame to be comfortable.
  std::unique_ptr<ReceiveRing> ring = std::make_unique<ReceiveRing>();
};

TEST_F(RingTest, FullRingOfFortyThousandKeepsTheNewest39999InOrder) {
  for (int n = 1; n <= RING_SIZE; ++n) ring->store(nth(n));
  EXPECT_EQ(ring->unread(), RING_SIZE - 1);
  const std::vector<uint8_t> got = takeAll(*ring);
  ASSERT_EQ(got.size(), static_cast<size_t>(RING_SIZE - 1));
  for (int n = 2; n <= RING_SIZE; ++n) {
    ASSERT_EQ(got[n - 2], nth(n)) << "byte " << n << " (the first byte is the one lost)";
  }
  EXPECT_EQ(ring->unread(), 0);
}

TEST_F(RingTest, OverflowKeepsDroppingTheOldestAcrossTheWrap) {
  // Three quarters of a ring more than fits: every store onto a full ring
  // drops exactly one byte, also once the indices have wrapped.
  const int total = RING_SIZE + RING_SIZE * 3 / 4;
  for (int n = 1; n <= total; ++n) ring->store(nth(n));
  const std::vector<uint8_t> got = takeAll(*ring);
  ASSERT_EQ(got.size(), static_cast<size_t>(RING_SIZE - 1));
  const int firstKept = total - (RING_SIZE - 1) + 1;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], nth(firstKept + static_cast<int>(i)));
}

TEST_F(RingTest, WrapReadsSlot39999BeforeSlot0) {
  // Walk both indices to the last slot, then store across the wrap.
  uint8_t byte;
  for (int i = 0; i < RING_SIZE - 1; ++i) {
    ring->store(0x11);
    ASSERT_TRUE(ring->take(&byte));
  }
  ASSERT_EQ(ring->headForTest(), RING_SIZE - 1);
  ASSERT_EQ(ring->tailForTest(), RING_SIZE - 1);
  ring->store(0xA1);  // slot 39999
  ring->store(0xB2);  // slot 0
  ring->store(0xC3);  // slot 1
  EXPECT_EQ(ring->headForTest(), 2);
  EXPECT_EQ(ring->unread(), 3);
  EXPECT_EQ(takeAll(*ring), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(ring->tailForTest(), 2);
}

// A reply's bytes taken in one go: up to the first prompt or the count,
// whichever comes first, and across the wrap in the order they came.
TEST_F(RingTest, TakeThroughStopsAfterTheLastByteOrAtTheCount) {
  uint8_t byte;
  for (int i = 0; i < RING_SIZE - 2; ++i) {
    ring->store(0x11);
    ASSERT_TRUE(ring->take(&byte));
  }
  for (const char c : std::string("ab:cdefg:h")) ring->store(static_cast<uint8_t>(c));  // wraps

  uint8_t out[16];
  const struct {
    int max;
    std::string taken;
  } steps[] = {{16, "ab:"}, {2, "cd"}, {16, "efg:"}, {16, "h"}, {16, ""}};
  for (const auto& step : steps) {
    const int got = ring->takeThrough(out, step.max, ':');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(got)), step.taken)
        << "max " << step.max;
  }
  EXPECT_EQ(ring->unread(), 0);
}

TEST_F(RingTest, TakeOnAnEmptyRingLeavesTheOutByteAlone) {
  uint8_t byte = '*';
  EXPECT_FALSE(ring->take(&byte));
  EXPECT_EQ(byte, '*');
  ring->store(5);
  ASSERT_TRUE(ring->take(&byte));
  EXPECT_EQ(byte, 5);
  byte = '*';
  EXPECT_FALSE(ring->take(&byte));
  EXPECT_EQ(byte, '*');
}

TEST_F(RingTest, FlushDropsEverythingUntilTheNextByte) {
  for (int n = 1; n <= 100; ++n) ring->store(nth(n));
  ring->flush();
  EXPECT_EQ(ring->unread(), 0);
  uint8_t byte;
  EXPECT_FALSE(ring->take(&byte));
  ring->flush();  // a flush of an empty ring changes nothing
  EXPECT_EQ(ring->unread(), 0);
  ring->store(0x99);
  ASSERT_TRUE(ring->take(&byte));
  EXPECT_EQ(byte, 0x99);
}

TEST_F(RingTest, WaitForDataEndsOnAByteOnAWakeOrOnItsTimeOut) {
  // Time-out with nothing stored: false.
  EXPECT_FALSE(ring->waitForData(1000));

  // A byte stored by another thread ends a long wait.
  std::atomic<bool> result{false};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    result = ring->waitForData(60'000'000);
    done = true;
  });
  ring->store(7);
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  waiter.join();
  EXPECT_TRUE(result.load());

  // With a byte unread the wait returns at once.
  EXPECT_TRUE(ring->waitForData(60'000'000));
  ring->flush();

  // wakeWaiters ends a wait that has no data: false. The waiter may not be
  // inside its wait yet when the wake comes (a wake before the call is not
  // remembered), so wake until it has returned.
  done = false;
  std::thread sleeper([&] {
    result = ring->waitForData(60'000'000);
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] {
    ring->wakeWaiters();
    return done.load();
  }));
  sleeper.join();
  EXPECT_FALSE(result.load());
}

TEST_F(RingTest, BlockStoresLeaveTheRingAsTheSameBytesStoredOneByOne) {
  // Blocks of every kind of length, the ring taken from now and then, past
  // the wrap and past a full ring, and one block longer than the ring: the
  // block ring must match a ring fed byte by byte in indices and content.
  auto single = std::make_unique<ReceiveRing>();
  const int lengths[] = {1, 3, 255, 256, 4000, 1, 39998, 7, RING_SIZE + 100, 2, 39999};
  std::vector<uint8_t> block;
  int n = 0;
  for (size_t round = 0; round < 3 * std::size(lengths); ++round) {
    const int length = lengths[round % std::size(lengths)];
    block.clear();
    for (int i = 0; i < length; ++i) block.push_back(nth(++n));
    ring->storeBlock(block.data(), length);
    for (uint8_t byte : block) single->store(byte);
    ASSERT_EQ(ring->headForTest(), single->headForTest()) << "round " << round;
    ASSERT_EQ(ring->tailForTest(), single->tailForTest()) << "round " << round;
    if (round % 4 == 3) {
      // Take part of it, so that the next blocks meet a tail that is not
      // where the last overflow left it.
      uint8_t a, b;
      for (int i = 0; i < 1000 && single->take(&b); ++i) {
        ASSERT_TRUE(ring->take(&a));
        ASSERT_EQ(a, b);
      }
    }
  }
  EXPECT_EQ(takeAll(*ring), takeAll(*single));
  ring->storeBlock(block.data(), 0);  // an empty block stores nothing
  EXPECT_EQ(ring->unread(), 0);
}

TEST_F(RingTest, WaitForSeveralBytesSleepsUntilAllAreThere) {
  // Fewer than asked for: the wait goes on to its time-out, then reports the
  // bytes that are there. Only a lower bound on the time: a loaded machine
  // may take longer.
  const uint8_t three[3] = {1, 2, 3};
  ring->storeBlock(three, 3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ring->waitForData(50'000, 5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  // As many as asked for: at once.
  EXPECT_TRUE(ring->waitForData(60'000'000, 3));
  ring->flush();

  // Two sleepers, one for a byte and one for eight: a byte wakes the first
  // for good and the second only once all eight are there, also when the
  // first byte's wake-up reached it too.
  std::atomic<bool> oneDone{false}, eightDone{false};
  std::atomic<bool> oneResult{false}, eightResult{false};
  std::thread eight([&] {
    eightResult = ring->waitForData(60'000'000, 8);
    eightDone = true;
  });
  ASSERT_TRUE(waitUntil([&] { return ring->waitersForTest() == 1; }));
  std::thread one([&] {
    oneResult = ring->waitForData(60'000'000, 1);
    oneDone = true;
  });
  ASSERT_TRUE(waitUntil([&] { return ring->waitersForTest() == 2; }));
  ring->store(10);
  ASSERT_TRUE(waitUntil([&] { return oneDone.load(); }));
  one.join();
  EXPECT_TRUE(oneResult.load());
  for (uint8_t b = 11; b < 17; ++b) ring->store(b);  // seven unread
  EXPECT_FALSE(eightDone.load());
  ring->store(17);
  ASSERT_TRUE(waitUntil([&] { return eightDone.load(); }));
  eight.join();
  EXPECT_TRUE(eightResult.load());
  EXPECT_EQ(ring->unread(), 8);

  // wakeWaiters ends a wait for more than is there; it reports the bytes
  // that are.
  eightDone = false;
  std::thread many([&] {
    eightResult = ring->waitForData(60'000'000, 100);
    eightDone = true;
  });
  ASSERT_TRUE(waitUntil([&] {
    ring->wakeWaiters();
    return eightDone.load();
  }));
  many.join();
  EXPECT_TRUE(eightResult.load());
}

TEST_F(RingTest, ConcurrentStoreAndTakeLoseNothingBelowCapacity) {
  // The receive thread stores while a reader takes; with the reader keeping
  // up (never more than a ring's worth behind) every byte arrives once, in
  // order. The total stays under the capacity so that no drop can happen.
  constexpr int TOTAL = RING_SIZE - 1;
  std::thread receiver([&] {
    for (int n = 1; n <= TOTAL; ++n) ring->store(nth(n));
  });
  std::vector<uint8_t> got;
  got.reserve(TOTAL);
  ASSERT_TRUE(waitUntil([&] {
    uint8_t byte;
    while (ring->take(&byte)) got.push_back(byte);
    return got.size() >= static_cast<size_t>(TOTAL);
  }));
  receiver.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(TOTAL));
  for (int n = 1; n <= TOTAL; ++n) ASSERT_EQ(got[n - 1], nth(n)) << "byte " << n;
}

}  // namespace
