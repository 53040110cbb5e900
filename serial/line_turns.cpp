#include "serial/line_turns.h"

#include <algorithm>
#include <chrono>

#include "recorder/recording_tap.h"

namespace {

using platform::SerialDevice;
using LineWait = SerialDevice::LineWait;

// A reader that read the line itself leaves the receive thread's waits for
// input paused for its next wait, which usually comes soon (the next request
// of a client, the next packet of a stream): a pause and a resume cost two
// system calls per wait. The receive thread takes the line back once no
// reader has read it for this long. Until then bytes wait in the kernel for
// the next reader or flush, which take them as the receive thread would
// have. While clients keep the line busy, the receive thread wakes about
// twice per this time; the line brings at most 2.3 KB in it, less than the
// kernel keeps for a terminal.
constexpr auto HAND_BACK_AFTER = std::chrono::milliseconds(200);

}  // namespace

// The calling thread's turn at reading the line itself; the receive thread
// waits through input meanwhile.
class LineTurns::Turn {
 public:
  Turn(LineTurns& turns, std::shared_ptr<SerialDevice> device)
      : turns_(turns), device_(std::move(device)) {
    platform::MutexLock hold(turns_.readLock_);
    ++turns_.turnsBegun_;
    // Still paused when the last reader's turn ended a moment ago.
    if (!device_->inputWaitsPaused()) device_->pauseInputWaits();
  }
  ~Turn() {
    turns_.lastTurnEnd_ = Clock::now().time_since_epoch().count();
    turns_.turnTaken_ = false;
    // Input stays paused for the next reader, unless the line is going (the
    // receive thread deals with that) or another reader waits, on the ring
    // that only the receive thread fills now.
    if (handBack_ || turns_.readersWaiting_.load() > 1) {
      platform::MutexLock hold(turns_.readLock_);
      if (!turns_.turnTaken_.load()) device_->resumeInputWaits();
    } else if (turns_.callAtTurnEnd_.exchange(false)) {
      device_->callReadingThread();
    }
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  SerialDevice& device() { return *device_; }
  // The line has hung up or the device is closing: the receive thread gets
  // its waits back at the end of this turn.
  void handBack() { handBack_ = true; }

 private:
  LineTurns& turns_;
  const std::shared_ptr<SerialDevice> device_;
  bool handBack_ = false;
};

// A thread inside waitOnLine, for as long as it is there.
class LineTurns::WaitingReader {
 public:
  explicit WaitingReader(LineTurns& turns) : turns_(turns) { ++turns_.readersWaiting_; }
  ~WaitingReader() { --turns_.readersWaiting_; }
  WaitingReader(const WaitingReader&) = delete;
  WaitingReader& operator=(const WaitingReader&) = delete;

 private:
  LineTurns& turns_;
};

LineTurns::LineTurns(ReceiveRing& ring, const std::string& deviceName)
    : ring_(ring), deviceName_(deviceName) {}

void LineTurns::storeReceived(const uint8_t* block, int got) {
  ring_.storeBlock(block, got);
  if (recordingOn()) recordSerial(deviceName_, false, block, got);
}

LineTurns::Clock::time_point LineTurns::lastTurnEnd() const {
  return Clock::time_point(Clock::duration(lastTurnEnd_.load()));
}

LineTurns::Clock::time_point LineTurns::receiveWaitUntil(const SerialDevice& device,
                                                         Clock::time_point pathCheck) {
  // The end of a reader's turn calls the receive thread only when it has
  // asked for that, because it has no time for the hand-back yet: a call
  // costs the reader a system call and the receive thread a wake-up. Asked
  // before the looks at the line and the reader, so that a turn that ends
  // after them sees the question.
  callAtTurnEnd_ = true;
  if (!device.inputWaitsPaused()) return pathCheck;
  // Paused: the wait is timed, and turns that come and go meanwhile only
  // move the hand-back, which the timed wake finds. During a turn the
  // receive thread looks again a hand-back's time later rather than at the
  // turn's end: readers that take turn after turn (a frame dump, a stream)
  // would otherwise wake it at every one.
  callAtTurnEnd_ = false;
  const Clock::time_point handBack =
      turnTaken_.load() ? Clock::now() + HAND_BACK_AFTER : lastTurnEnd() + HAND_BACK_AFTER;
  return std::min(pathCheck, handBack);
}

bool LineTurns::receive(SerialDevice& device, uint64_t turnsBefore) {
  uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
  int got;
  {
    platform::MutexLock hold(readLock_);
    // A reader that reads the line itself now, or has since the wait
    // began, may have taken what made the line readable: an empty read
    // would then look like a hang-up. The wait is made again instead (it
    // sleeps through input while such a reader is at it).
    if (device.bufferedInput() == 0 && (turnTaken_.load() || turnsBegun_.load() != turnsBefore)) {
      return true;
    }
    got = device.readReady(block, sizeof block);
    if (got > 0) storeReceived(block, got);
  }
  return got >= 0;
}

void LineTurns::takeLineBackAfterLull(SerialDevice& device) {
  // Under the read lock, so that no reader begins its turn in between.
  platform::MutexLock hold(readLock_);
  if (!device.inputWaitsPaused() || turnTaken_.load()) return;
  if (Clock::now() - lastTurnEnd() >= HAND_BACK_AFTER) device.resumeInputWaits();
}

void LineTurns::storeHeldInput(SerialDevice& device) {
  // Reads at most what the kernel holds; a line that is streaming adds less
  // in the meantime than a read takes, so this ends.
  if (!receiving_.load()) return;
  platform::MutexLock hold(readLock_);
  if (!device.inputWaitsPaused() || turnTaken_.load()) return;
  uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
  int got;
  while ((got = device.readInTurn(block, sizeof block)) > 0) storeReceived(block, got);
}

// One look at the line: waits for input (or a wake-up) and stores what one
// read takes. GiveUp when the line has hung up or the device is closing:
// the receive thread deals with that.
LineTurns::Step LineTurns::readOnce(SerialDevice& device, Clock::time_point deadline) {
  ++asleepOnLine_;
  const LineWait end = device.waitInTurn(turnWake_, deadline);
  --asleepOnLine_;
  switch (end) {
    case LineWait::Input:
      break;
    case LineWait::Called:
    case LineWait::TimedOut:
      return Step::Go;
    case LineWait::Woken:
    case LineWait::Lost:
      return Step::GiveUp;
  }
  uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
  platform::MutexLock hold(readLock_);
  const int got = device.readInTurn(block, sizeof block);
  if (got < 0) return Step::GiveUp;
  if (got > 0) storeReceived(block, got);
  return Step::Go;
}

// One stretch of a pause that holds the line: sleeps until the deadline or a
// wake-up without looking at input, which waits in the kernel, then stores
// what came when more of the pause is left (the stretches are at most
// HAND_BACK_AFTER, so the kernel never holds more than it does for a receive
// thread that stands aside). GiveUp as readOnce.
LineTurns::Step LineTurns::holdOnce(SerialDevice& device, Clock::time_point deadline) {
  const Clock::time_point stretchEnd = std::min(deadline, Clock::now() + HAND_BACK_AFTER);
  ++asleepOnLine_;
  const LineWait end = device.waitInTurn(turnWake_, stretchEnd, SerialDevice::Watch::HangUpOnly);
  --asleepOnLine_;
  switch (end) {
    case LineWait::Input:
    case LineWait::Called:
      return Step::Go;
    case LineWait::TimedOut:
      break;
    case LineWait::Woken:
    case LineWait::Lost:
      return Step::GiveUp;
  }
  if (stretchEnd >= deadline) return Step::Go;  // the next read takes it
  uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
  platform::MutexLock hold(readLock_);
  int got;
  while ((got = device.readInTurn(block, sizeof block)) > 0) storeReceived(block, got);
  return got < 0 ? Step::GiveUp : Step::Go;
}

ReceiveRing::WaitEnd LineTurns::waitOnLine(std::shared_ptr<SerialDevice> device, int minUnread,
                                           Clock::time_point deadline, const StopCondition& stop,
                                           Use use) {
  // Counted before the look at turnTaken_, so that a turn that ends after
  // the look sees this reader and hands the line back.
  const WaitingReader counted(*this);
  bool alone = false;
  if (!receiving_.load() || !device || !turnTaken_.compare_exchange_strong(alone, true)) {
    return ring_.waitUntil(minUnread, deadline, stop);
  }
  const uint64_t wakesSeen = ring_.wakeups();
  {
    Turn turn(*this, std::move(device));
    for (;;) {
      if (auto end = ring_.endsNow(minUnread, wakesSeen, stop)) return *end;
      if (Clock::now() >= deadline) return ReceiveRing::WaitEnd::Deadline;
      const Step step =
          use == Use::Read ? readOnce(turn.device(), deadline) : holdOnce(turn.device(), deadline);
      if (step == Step::GiveUp) {
        turn.handBack();
        break;
      }
    }
  }
  // The rest of the wait is the receive thread's again.
  return ring_.waitUntil(minUnread, deadline, stop);
}
