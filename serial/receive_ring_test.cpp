#include "serial/receive_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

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

TEST_F(RingTest, TakeAdvanceOnAnEmptyRingRepeatsTheSlotUntilItIsFilled) {
  ring->store(0x41);
  ring->store(0x42);
  EXPECT_EQ(ring->takeAdvance(), 0x41);
  EXPECT_EQ(ring->takeAdvance(), 0x42);
  // Empty now: the slot at the read position has never been filled, and
  // tail stays where it is however often it is asked.
  const int tail = ring->tailForTest();
  const uint8_t unfilled = ring->takeAdvance();
  EXPECT_EQ(ring->takeAdvance(), unfilled);
  EXPECT_EQ(ring->tailForTest(), tail);
  // The next received byte fills exactly that slot and is returned next.
  ring->store(0x43);
  EXPECT_EQ(ring->takeAdvance(), 0x43);
  EXPECT_EQ(ring->unread(), 0);
  EXPECT_EQ(ring->tailForTest(), tail + 1);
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
