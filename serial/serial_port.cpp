#include "serial/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "net/trace.h"
#include "platform/device_map.h"
#include "platform/error_box.h"
#include "platform/sys_error.h"
#include "platform/thread.h"
#include "recorder/recording_tap.h"
#include "serial/bridge_devices.h"

namespace {

// Bytes read off the line go into the ring, and into a recording when one
// runs, under the read lock that orders them as the line delivered them.
void storeReceived(SerialPort& port, const uint8_t* block, int got) REQUIRES(port.readLock) {
  port.ring.storeBlock(block, got);
  if (recordingOn()) recordSerial(port.deviceName, false, block, got);
}

using platform::SerialDevice;

// A one-byte write may wait this long for room before it fails.
constexpr int WRITE_TIMEOUT_MS = 1010;
// A missing device is looked for this often.
constexpr int REOPEN_INTERVAL_MS = 1000;
// A quiet line has its path checked this often: a device whose node has gone
// is lost even if its descriptor has not said so. An unplugged adapter hangs
// its line up at once, so this only covers a link taken away while the line
// stays up; every check wakes an idle bridge, two ports of it, so the checks
// are a few seconds apart.
constexpr int PATH_CHECK_MS = 4000;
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

bool portIsOpen(const SerialPort& port) { return port.handle.load() == PortHandle::Open; }

// A device opened and set up as the bridge uses it, or why not.
struct Opened {
  std::shared_ptr<SerialDevice> device;  // null when it did not open
  bool configured = false;
  int error = 0;  // errno of the failing step
};

Opened openAndSetUp(const std::string& path) {
  Opened opened;
  opened.device = SerialDevice::open(path, &opened.error);
  if (!opened.device) return opened;
  platform::SysResult result = opened.device->configureLine();
  if (result.ok) result = opened.device->lowerModemLines();
  opened.configured = result.ok;
  opened.error = result.error;
  return opened;
}

void traceDevice(const SerialPort& port, const std::string& what) {
  const std::string line = "\r\n" + deviceRole(port.deviceName) + " device " + what + "\r\n";
  traceString(line.c_str());
}

using Clock = ReceiveRing::Clock;

// How long the receive thread may sleep: until the next path check, and
// while input is paused, until the line may be taken back. The end of a
// reader's turn calls the receive thread only when it has asked for that,
// because it has no time for the hand-back yet: a call costs the reader a
// system call and the receive thread a wake-up.
int receiveWaitMs(SerialPort& port, const SerialDevice& device, Clock::time_point pathCheck) {
  const Clock::time_point now = Clock::now();
  Clock::time_point until = pathCheck;
  // Asked before the looks at the line and the reader, so that a turn that
  // ends after them sees the question.
  port.callAtTurnEnd = true;
  if (device.inputWaitsPaused()) {
    // Paused: the wait is timed, and turns that come and go meanwhile only
    // move the hand-back, which the timed wake finds. During a turn the
    // receive thread looks again a hand-back's time later rather than at
    // the turn's end: readers that take turn after turn (a frame dump, a
    // stream) would otherwise wake it at every one.
    port.callAtTurnEnd = false;
    const Clock::time_point ended(Clock::duration(port.directReadEnded.load()));
    const Clock::time_point handBack =
        port.directReader.load() ? now + HAND_BACK_AFTER : ended + HAND_BACK_AFTER;
    until = std::min(until, handBack);
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Resumes the receive thread's waits for input once no reader has read the
// line for HAND_BACK_AFTER. Under the read lock, so that no reader begins
// its turn in between.
void takeLineBackAfterLull(SerialPort& port, SerialDevice& device) {
  platform::MutexLock hold(port.readLock);
  if (!device.inputWaitsPaused() || port.directReader.load()) return;
  const Clock::time_point ended(Clock::duration(port.directReadEnded.load()));
  if (Clock::now() - ended >= HAND_BACK_AFTER) device.resumeInputWaits();
}

// Moves bytes from the device into the ring until the device is lost (true)
// or the port is closed (false). The bytes of one read are stored as one
// block, under one lock and with one wake-up of the readers, so a reader
// sleeping on the ring wakes once per block rather than per byte.
bool receiveUntilLost(SerialPort& port, SerialDevice& device, std::string* reason) {
  Clock::time_point pathCheck = Clock::now() + std::chrono::milliseconds(PATH_CHECK_MS);
  while (portIsOpen(port)) {
    const uint64_t directReadsBefore = port.directReads.load();
    switch (device.waitForInput(receiveWaitMs(port, device, pathCheck))) {
      case SerialDevice::Input::Woken:
        return false;
      case SerialDevice::Input::Lost:
        *reason = device.lostReason();
        return true;
      case SerialDevice::Input::Called:
        continue;  // a reader's turn has ended: the next wait is until the hand-back
      case SerialDevice::Input::TimedOut:
        takeLineBackAfterLull(port, device);
        if (Clock::now() >= pathCheck) {
          if (SerialDevice::pathIsGone(port.path)) {
            *reason = platform::errorReason(ENOENT);
            return true;
          }
          pathCheck = Clock::now() + std::chrono::milliseconds(PATH_CHECK_MS);
        }
        continue;
      case SerialDevice::Input::Ready:
        break;
    }
    uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
    int got;
    {
      platform::MutexLock hold(port.readLock);
      // A reader that reads the line itself now, or has since the wait
      // began, may have taken what made the line readable: an empty read
      // would then look like a hang-up. The wait is made again instead
      // (it sleeps through input while such a reader is at it).
      if (device.bufferedInput() == 0 &&
          (port.directReader.load() || port.directReads.load() != directReadsBefore)) {
        continue;
      }
      got = device.readReady(block, sizeof block);
      if (got > 0) storeReceived(port, block, got);
    }
    if (got < 0) {
      *reason = device.lostReason();
      return true;
    }
  }
  return false;
}

// Opens the path about once a second until the device is there and set up
// (returned) or the port is closed (null). Quiet: the user heard of the
// absence once already.
std::shared_ptr<SerialDevice> waitUntilBack(SerialPort& port) {
  while (portIsOpen(port)) {
    port.retryWake.waitFor(REOPEN_INTERVAL_MS);
    if (!portIsOpen(port)) break;
    Opened opened = openAndSetUp(port.path);
    if (opened.device && opened.configured) return opened.device;
    // A device that opens but cannot be set up is let go of and tried again.
  }
  return nullptr;
}

// The receive thread: receives while the device is there, looks for it
// while it is not, until the port is closed. Holds a reference to the port
// for as long as it runs.
void receiveThread(void* arg) {
  std::shared_ptr<SerialPort> port(std::move(*static_cast<std::shared_ptr<SerialPort>*>(arg)));
  delete static_cast<std::shared_ptr<SerialPort>*>(arg);

  while (portIsOpen(*port)) {
    std::shared_ptr<SerialDevice> device = port->device.load();
    if (!device) {
      device = waitUntilBack(*port);
      if (!device) break;
      port->device.store(device);
      // closePort may have looked for a device to wake just before the
      // store: the loop's check of the handle, after the store, sees the
      // close then (closePort marks the port before it loads the device).
      if (!portIsOpen(*port)) break;
      traceDevice(*port, "back: " + port->path);
      continue;
    }
    std::string reason;
    if (!receiveUntilLost(*port, *device, &reason) || !portIsOpen(*port)) break;
    // Writes find no device from here on; one already holding it fails on
    // the hung-up line, or at once if it waits for room.
    port->device.store(nullptr);
    device->wake();
    traceDevice(*port, "lost: " + port->path + ": " + reason);
  }
  // The descriptor closes here unless a writer still holds the device.
  port->device.store(nullptr);
}

void startReceiving(const std::shared_ptr<SerialPort>& port) {
  port->receiving = true;
  auto* threadArg = new std::shared_ptr<SerialPort>(port);
  if (!platform::startThread("read", receiveThread, threadArg)) {
    delete threadArg;
    port->receiving = false;
    platform::reportError("Unable to create the read thread");
  }
}

}  // namespace

std::string deviceFailure(const std::string& deviceName, const std::string& path, int error) {
  std::string detail = deviceName + " (" + path + "): " + platform::errorReason(error);
  // Serial devices belong to the dialout group; a user outside it may not
  // open them.
  if (error == EACCES || error == EPERM) detail += " (is the user in the dialout group?)";
  return detail;
}

std::shared_ptr<SerialPort> openPort(const std::string& deviceName) {
  auto port = std::make_shared<SerialPort>();
  port->deviceName = deviceName;
  port->path = platform::devicePath(deviceName);

  Opened opened = openAndSetUp(port->path);
  port->handle = PortHandle::Open;
  if (!opened.device) {
    platform::reportError("Unable to open the port " +
                          deviceFailure(port->deviceName, port->path, opened.error));
    startReceiving(port);  // looks for the device from now on
    return port;
  }
  port->device.store(opened.device);
  if (!opened.configured) {
    // Something that opens but is no serial line as the bridge needs it:
    // writes still reach it, nothing is received from it.
    platform::reportError("Unable to configure the serial port " +
                          deviceFailure(port->deviceName, port->path, opened.error));
    return port;
  }
  // Reads never wait inside the driver, and the write time-out is an
  // argument of each write (WRITE_TIMEOUT_MS), so setting time-outs cannot
  // fail and "Unable to set the time-out parameters" has no cause on this
  // system.
  startReceiving(port);
  port->isOpen = true;
  return port;
}

void closePort(SerialPort* port) {
  if (port == nullptr) return;
  if (port->handle.exchange(PortHandle::Invalid) != PortHandle::Open) return;
  // The descriptor itself is released once the receive thread and every
  // writer have let go of the device.
  if (auto device = port->device.load()) device->wake();
  port->retryWake.set();
  port->ring.wakeWaiters();
  port->readerWake.signal();
}

bool devicePresent(SerialPort* port) {
  return port != nullptr && portIsOpen(*port) && port->device.load() != nullptr;
}

bool writeByte(SerialPort* port, uint8_t byte) {
  if (port == nullptr || !portIsOpen(*port)) return false;
  // A reference of this write's own: the receive thread may let go of the
  // device meanwhile.
  const std::shared_ptr<SerialDevice> device = port->device.load();
  const bool written = device && device->writeByte(byte, WRITE_TIMEOUT_MS);
  if (written && recordingOn()) recordSerial(port->deviceName, true, &byte, 1);
  return written;
}

void writeBuffer(SerialPort* port, const uint8_t* bytes, int length) {
  // The same bytes on the line as one write per byte, in one call: each
  // write to the device costs a system call and a wake-up of whatever reads
  // its other end.
  if (length <= 0 || port == nullptr || !portIsOpen(*port)) return;
  // A reference of this write's own: the receive thread may let go of the
  // device meanwhile.
  const std::shared_ptr<SerialDevice> device = port->device.load();
  if (device && device->writeBytes(bytes, length, WRITE_TIMEOUT_MS) && recordingOn()) {
    recordSerial(port->deviceName, true, bytes, length);
  }
}

bool readByte(SerialPort* port, uint8_t* out) {
  *out = '*';
  if (port == nullptr) return false;
  return port->ring.take(out);
}

int readThrough(SerialPort* port, uint8_t* out, int max, uint8_t last) {
  if (port == nullptr || max <= 0) return 0;
  return port->ring.takeThrough(out, max, last);
}

namespace {

// What has come while a reader left input paused (and no reader reads the
// line now), into the ring, as the receive thread would have stored it.
// Reads at most what the kernel holds; a line that is streaming adds less
// in the meantime than a read takes, so this ends.
void storeHeldInput(SerialPort& port) {
  if (!port.receiving.load() || !portIsOpen(port)) return;
  const std::shared_ptr<SerialDevice> device = port.device.load();
  if (!device) return;
  platform::MutexLock hold(port.readLock);
  if (!device->inputWaitsPaused() || port.directReader.load()) return;
  uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
  int got;
  while ((got = device->readInto(block, sizeof block)) > 0) storeReceived(port, block, got);
}

}  // namespace

void flush(SerialPort* port) {
  if (port == nullptr) return;
  storeHeldInput(*port);
  port->ring.flush();
}

bool waitForByte(SerialPort* port, long timeoutUs) {
  if (port == nullptr) return false;
  return port->ring.waitForData(timeoutUs);
}

void wakeReaders(SerialPort* port) {
  if (port == nullptr) return;
  sendGatheredTrace();  // before what the woken readers trace
  port->ring.wakeWaiters();
  port->readerWake.signal();
}

namespace {

// The calling thread's turn at reading the line itself; the receive thread
// waits through input meanwhile.
class DirectReading {
 public:
  DirectReading(SerialPort& port, std::shared_ptr<SerialDevice> device)
      : port_(port), device_(std::move(device)) {
    platform::MutexLock hold(port_.readLock);
    ++port_.directReads;
    // Still paused when the last reader's turn ended a moment ago.
    if (!device_->inputWaitsPaused()) device_->pauseInputWaits();
  }
  ~DirectReading() {
    port_.directReadEnded = Clock::now().time_since_epoch().count();
    port_.directReader = false;
    // Input stays paused for the next reader, unless the line is going (the
    // receive thread deals with that) or another reader waits, on the ring
    // that only the receive thread fills now.
    if (handBack_ || port_.readersWaiting.load() > 1) {
      platform::MutexLock hold(port_.readLock);
      if (!port_.directReader.load()) device_->resumeInputWaits();
    } else if (port_.callAtTurnEnd.exchange(false)) {
      device_->callReadingThread();
    }
  }
  DirectReading(const DirectReading&) = delete;
  DirectReading& operator=(const DirectReading&) = delete;

  SerialDevice& device() { return *device_; }
  // The line has hung up or the device is closing: the receive thread gets
  // its waits back at the end of this turn.
  void handBack() { handBack_ = true; }

 private:
  SerialPort& port_;
  const std::shared_ptr<SerialDevice> device_;
  bool handBack_ = false;
};

// A thread inside waitForBytes, for as long as it is there.
class WaitingReader {
 public:
  explicit WaitingReader(SerialPort& port) : port_(port) { ++port_.readersWaiting; }
  ~WaitingReader() { --port_.readersWaiting; }
  WaitingReader(const WaitingReader&) = delete;
  WaitingReader& operator=(const WaitingReader&) = delete;

 private:
  SerialPort& port_;
};

enum class DirectStep { Go, GiveUp };

// One look at the line: waits for input (or a wake-up) and stores what one
// read takes. GiveUp when the line has hung up or the device is closing:
// the receive thread deals with that.
DirectStep readOnce(SerialPort& port, SerialDevice& device,
                    ReceiveRing::Clock::time_point deadline) {
  ++port.directReaderAsleep;
  const SerialDevice::Readable readable = device.waitReadable(port.readerWake.fd(), deadline);
  --port.directReaderAsleep;
  switch (readable) {
    case SerialDevice::Readable::Input:
      break;
    case SerialDevice::Readable::Signal:
    case SerialDevice::Readable::TimedOut:
      return DirectStep::Go;
    case SerialDevice::Readable::Woken:
    case SerialDevice::Readable::HungUp:
      return DirectStep::GiveUp;
  }
  uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
  platform::MutexLock hold(port.readLock);
  const int got = device.readInto(block, sizeof block);
  if (got < 0) return DirectStep::GiveUp;
  if (got > 0) storeReceived(port, block, got);
  return DirectStep::Go;
}

// One stretch of a pause that holds the line: sleeps until the deadline
// or a wake-up without looking at input, which waits in the kernel, then
// stores what came when more of the pause is left (the stretches are at
// most HAND_BACK_AFTER, so the kernel never holds more than it does for a
// receive thread that stands aside). GiveUp as readOnce.
DirectStep holdOnce(SerialPort& port, SerialDevice& device,
                    ReceiveRing::Clock::time_point deadline) {
  const Clock::time_point stretchEnd = std::min(deadline, Clock::now() + HAND_BACK_AFTER);
  ++port.directReaderAsleep;
  const SerialDevice::Readable readable =
      device.waitReadable(port.readerWake.fd(), stretchEnd, SerialDevice::Watch::HangUpOnly);
  --port.directReaderAsleep;
  switch (readable) {
    case SerialDevice::Readable::Input:
    case SerialDevice::Readable::Signal:
      return DirectStep::Go;
    case SerialDevice::Readable::TimedOut:
      break;
    case SerialDevice::Readable::Woken:
    case SerialDevice::Readable::HungUp:
      return DirectStep::GiveUp;
  }
  if (stretchEnd >= deadline) return DirectStep::Go;  // the next read takes it
  uint8_t block[SerialDevice::INPUT_BUFFER_SIZE];
  platform::MutexLock hold(port.readLock);
  int got;
  while ((got = device.readInto(block, sizeof block)) > 0) storeReceived(port, block, got);
  return got < 0 ? DirectStep::GiveUp : DirectStep::Go;
}

enum class LineUse { Read, Hold };

// waitForBytes and pauseReading: the line is read (or held) by the calling
// thread while no other reader has it.
ReceiveRing::WaitEnd waitOnLine(SerialPort* port, int minUnread,
                                ReceiveRing::Clock::time_point deadline, const StopCondition& stop,
                                LineUse use) {
  if (port == nullptr) return ReceiveRing::WaitEnd::Deadline;
  // Counted before the look at directReader, so that a turn that ends
  // after the look sees this reader and hands the line back.
  const WaitingReader counted(*port);
  std::shared_ptr<SerialDevice> device =
      port->receiving.load() && portIsOpen(*port) ? port->device.load() : nullptr;
  bool alone = false;
  if (!device || !port->directReader.compare_exchange_strong(alone, true)) {
    return port->ring.waitUntil(minUnread, deadline, stop);
  }
  const uint64_t wakesSeen = port->ring.wakeups();
  {
    DirectReading reading(*port, std::move(device));
    for (;;) {
      if (auto end = port->ring.endsNow(minUnread, wakesSeen, stop)) return *end;
      if (ReceiveRing::Clock::now() >= deadline) return ReceiveRing::WaitEnd::Deadline;
      const DirectStep step = use == LineUse::Read ? readOnce(*port, reading.device(), deadline)
                                                   : holdOnce(*port, reading.device(), deadline);
      if (step == DirectStep::GiveUp) {
        reading.handBack();
        break;
      }
    }
  }
  // The rest of the wait is the receive thread's again.
  return port->ring.waitUntil(minUnread, deadline, stop);
}

}  // namespace

ReceiveRing::WaitEnd waitForBytes(SerialPort* port, int minUnread,
                                  ReceiveRing::Clock::time_point deadline,
                                  const StopCondition& stop) {
  return waitOnLine(port, minUnread, deadline, stop, LineUse::Read);
}

ReceiveRing::WaitEnd pauseReading(SerialPort* port, ReceiveRing::Clock::time_point deadline,
                                  const StopCondition& stop) {
  // A count that the ring can never hold: only the stop, a wake-up or the
  // time ends the pause.
  return waitOnLine(port, RING_SIZE, deadline, stop, LineUse::Hold);
}

int readersAsleepForTest(SerialPort* port) {
  return port->ring.waitersForTest() + port->directReaderAsleep.load();
}
