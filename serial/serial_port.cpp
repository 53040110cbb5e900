#include "serial/serial_port.h"

#include "platform/device_map.h"
#include "platform/error_box.h"
#include "platform/thread.h"

namespace {

// A one-byte read that finds nothing gives up after about 12 ms: a burst ends
// at the first such read.
constexpr int EMPTY_READ_TIMEOUT_MS = 12;
// A one-byte write may wait this long for room before it fails.
constexpr int WRITE_TIMEOUT_MS = 1010;
// A line that has hung up answers every wait at once; the receive thread
// pauses this long before it asks again instead of spinning.
constexpr int HUNG_UP_PAUSE_MS = 10;

bool portIsOpen(const SerialPort& port) { return port.handle.load() == PortHandle::Open; }

// Moves every received byte into the ring until the port is closed. Holds a
// reference to the port for as long as it runs.
//
// The device hands out one byte per readByte, but takes from the kernel
// whatever has arrived in one read; the bytes of one such read are stored
// as one block, under one lock and with one wake-up of the readers, so a
// reader sleeping on the ring wakes once per block rather than per byte.
void receiveThread(void* arg) {
  std::shared_ptr<SerialPort> port(std::move(*static_cast<std::shared_ptr<SerialPort>*>(arg)));
  delete static_cast<std::shared_ptr<SerialPort>*>(arg);
  platform::SerialDevice& device = *port->device;

  while (portIsOpen(*port)) {
    if (!device.waitForInput()) {
      if (portIsOpen(*port)) platform::sleepMs(HUNG_UP_PAUSE_MS);
      continue;
    }
    uint8_t block[platform::SerialDevice::INPUT_BUFFER_SIZE];
    int got;
    while ((got = device.readByte(&block[0], EMPTY_READ_TIMEOUT_MS)) == 1) {
      int length = 1;
      while (length < static_cast<int>(sizeof block) && device.bufferedInput() > 0 &&
             device.readByte(&block[length], EMPTY_READ_TIMEOUT_MS) == 1) {
        ++length;
      }
      port->ring.storeBlock(block, length);
    }
    if (got < 0 && portIsOpen(*port)) platform::sleepMs(HUNG_UP_PAUSE_MS);
    platform::yieldNow();
  }
}

}  // namespace

std::shared_ptr<SerialPort> openPort(const std::string& deviceName) {
  auto port = std::make_shared<SerialPort>();
  port->deviceName = deviceName;

  int error = 0;
  port->device = platform::SerialDevice::open(platform::devicePath(deviceName), &error);
  if (!port->device) {
    platform::reportError("Unable to open the port");
    return port;
  }
  port->handle = PortHandle::Open;
  if (!port->device->configureLine().ok || !port->device->lowerModemLines().ok) {
    platform::reportError("Unable to configure the serial port");
    return port;
  }
  // The read and write time-outs are arguments of each device call here
  // (EMPTY_READ_TIMEOUT_MS, WRITE_TIMEOUT_MS), so setting them cannot fail
  // and "Unable to set the time-out parameters" has no cause on this system.

  auto* threadArg = new std::shared_ptr<SerialPort>(port);
  if (!platform::startThread("read", receiveThread, threadArg)) {
    delete threadArg;
    platform::reportError("Unable to create the read thread");
  }
  port->isOpen = true;
  return port;
}

void closePort(SerialPort* port) {
  if (port == nullptr) return;
  if (port->handle.exchange(PortHandle::Invalid) != PortHandle::Open) return;
  // The descriptor itself is released with the port, once the receive thread
  // and every writer have let go of it.
  port->device->wake();
  port->ring.wakeWaiters();
}

bool writeByte(SerialPort* port, uint8_t byte) {
  if (port == nullptr || !portIsOpen(*port)) return false;
  return port->device->writeByte(byte, WRITE_TIMEOUT_MS);
}

void writeBuffer(SerialPort* port, const uint8_t* bytes, int length) {
  for (int i = 0; i < length; ++i) writeByte(port, bytes[i]);
}

bool readByte(SerialPort* port, uint8_t* out) {
  *out = '*';
  if (port == nullptr) return false;
  return port->ring.take(out);
}

uint8_t readAdvance(SerialPort* port) {
  if (port == nullptr) return 0;
  return port->ring.takeAdvance();
}

void flush(SerialPort* port) {
  if (port != nullptr) port->ring.flush();
}

bool waitForByte(SerialPort* port, long timeoutUs) {
  if (port == nullptr) return false;
  return port->ring.waitForData(timeoutUs);
}

bool waitForBytes(SerialPort* port, int count, long timeoutUs) {
  if (port == nullptr) return false;
  return port->ring.waitForData(timeoutUs, count);
}

void wakeReaders(SerialPort* port) {
  if (port != nullptr) port->ring.wakeWaiters();
}
