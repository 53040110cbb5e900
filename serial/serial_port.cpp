#include "serial/serial_port.h"

#include <algorithm>
#include <chrono>

#include "net/trace.h"
#include "platform/device_map.h"
#include "platform/error_box.h"
#include "platform/sys_error.h"
#include "platform/thread.h"
#include "recorder/recording_tap.h"
#include "serial/bridge_devices.h"

namespace {

using platform::SerialDevice;
using LineWait = SerialDevice::LineWait;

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

bool portIsOpen(const SerialPort& port) { return port.handle.load() == PortHandle::Open; }

// A device opened and set up as the bridge uses it, or why not.
struct Opened {
  std::shared_ptr<SerialDevice> device;  // null when it did not open
  bool configured = false;
  int error = 0;  // the system's error number of the failing step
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

// Moves bytes from the device into the ring until the device is lost (true)
// or the port is closed (false). The bytes of one read are stored as one
// block, under one lock and with one wake-up of the readers, so a reader
// sleeping on the ring wakes once per block rather than per byte.
bool receiveUntilLost(SerialPort& port, SerialDevice& device, std::string* reason) {
  Clock::time_point pathCheck = Clock::now() + std::chrono::milliseconds(PATH_CHECK_MS);
  while (portIsOpen(port)) {
    const uint64_t turnsBefore = port.turns.turnsBegun();
    switch (device.waitForInput(port.turns.receiveWaitUntil(device, pathCheck))) {
      case LineWait::Woken:
        return false;
      case LineWait::Lost:
        *reason = device.lostReason();
        return true;
      case LineWait::Called:
        continue;  // a reader's turn has ended: the next wait is until the hand-back
      case LineWait::TimedOut:
        port.turns.takeLineBackAfterLull(device);
        if (Clock::now() >= pathCheck) {
          if (SerialDevice::pathIsGone(port.path)) {
            *reason = SerialDevice::goneReason();
            return true;
          }
          pathCheck = Clock::now() + std::chrono::milliseconds(PATH_CHECK_MS);
        }
        continue;
      case LineWait::Input:
        break;
    }
    if (!port.turns.receive(device, turnsBefore)) {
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
  port->turns.setReceiving(true);
  auto* threadArg = new std::shared_ptr<SerialPort>(port);
  if (!platform::startThread("read", receiveThread, threadArg)) {
    delete threadArg;
    port->turns.setReceiving(false);
    platform::reportError("Unable to create the read thread");
  }
}

}  // namespace

std::string deviceFailure(const std::string& deviceName, const std::string& path, int error) {
  std::string detail = deviceName + " (" + path + "): " + platform::errorReason(error);
  const std::string hint = platform::serialErrorHint(error);
  if (!hint.empty()) detail += " " + hint;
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
  port->turns.wakeTurn();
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

void flush(SerialPort* port) {
  if (port == nullptr) return;
  // What has come while a reader left input paused goes too.
  if (portIsOpen(*port)) {
    if (const std::shared_ptr<SerialDevice> device = port->device.load()) {
      port->turns.storeHeldInput(*device);
    }
  }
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
  port->turns.wakeTurn();
}

namespace {

// waitForBytes and pauseReading: the line is read (or held) by the calling
// thread while no other reader has it.
ReceiveRing::WaitEnd waitOnLine(SerialPort* port, int minUnread,
                                ReceiveRing::Clock::time_point deadline, const StopCondition& stop,
                                LineTurns::Use use) {
  if (port == nullptr) return ReceiveRing::WaitEnd::Deadline;
  std::shared_ptr<SerialDevice> device = portIsOpen(*port) ? port->device.load() : nullptr;
  return port->turns.waitOnLine(std::move(device), minUnread, deadline, stop, use);
}

}  // namespace

ReceiveRing::WaitEnd waitForBytes(SerialPort* port, int minUnread,
                                  ReceiveRing::Clock::time_point deadline,
                                  const StopCondition& stop) {
  return waitOnLine(port, minUnread, deadline, stop, LineTurns::Use::Read);
}

ReceiveRing::WaitEnd pauseReading(SerialPort* port, ReceiveRing::Clock::time_point deadline,
                                  const StopCondition& stop) {
  // A count that the ring can never hold: only the stop, a wake-up or the
  // time ends the pause.
  return waitOnLine(port, RING_SIZE, deadline, stop, LineTurns::Use::Hold);
}

int readersAsleepForTest(SerialPort* port) {
  return port->ring.waitersForTest() + port->turns.readersAsleepOnLine();
}
