// SerialPort: one serial device of the bridge with everything received from
// it.
//
// openPort opens and configures the device and starts the receive thread,
// which moves every received byte into the port's ring. Nothing reads the
// device directly: readers take bytes out of the ring.
//
// Lifetime: ports are held by std::shared_ptr. The receive thread holds one
// reference for as long as it runs, so a port outlives its receive thread;
// closePort ends that thread, and the device's descriptor is released when
// the last holder lets go (never under a thread that may still use it).
//
// Every operation takes a possibly null pointer: a missing port counts as a
// port that is not open (nothing written, reads find no data, nothing fails).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "serial/receive_ring.h"

enum class PortHandle : uint8_t { Invalid, Open };

struct SerialPort {
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  std::string deviceName;  // immutable after openPort
  // The open device, or null when it could not be opened. Set by openPort
  // before the receive thread starts, then immutable until destruction.
  std::unique_ptr<platform::SerialDevice> device;
  // Open while the device may be used; Invalid when it was never opened or
  // closePort has run. Read by the receive thread and by writers.
  std::atomic<PortHandle> handle{PortHandle::Invalid};
  // true when openPort got through opening and configuring the device.
  std::atomic<bool> isOpen{false};
  ReceiveRing ring;
};

// Opens and configures the device that deviceName maps to, starts the
// receive thread, and returns the port whatever the outcome (see isOpen and
// handle). Failures are reported in the error box: "Unable to open the port",
// "Unable to configure the serial port", "Unable to create the read thread".
std::shared_ptr<SerialPort> openPort(const std::string& deviceName);

// Marks the port closed and ends its receive thread; a closed or never opened
// port is left alone. Any thread.
void closePort(SerialPort* port);

// One device write of exactly one byte; false when the port is not open or
// the write failed.
bool writeByte(SerialPort* port, uint8_t byte);
// writeByte for each byte in order, ignoring the results; length <= 0 writes
// nothing.
void writeBuffer(SerialPort* port, const uint8_t* bytes, int length);

// Sets *out to '*', then takes the oldest unread byte; false on an empty ring
// (and on a missing port), *out staying '*'.
bool readByte(SerialPort* port, uint8_t* out);
// The byte in the slot at the read position, advancing only when the ring is
// not empty (0 on a missing port).
uint8_t readAdvance(SerialPort* port);
// Drops every unread byte.
void flush(SerialPort* port);

// Waits until a byte is unread, wakeReaders() is called or timeoutUs passes;
// true when a byte is unread. A missing port returns false at once.
bool waitForByte(SerialPort* port, long timeoutUs);
// Like waitForByte, but sleeps on until count bytes are unread (or the wake
// or time-out); true when at least one byte is unread. For a reader that
// needs several bytes before it can go on: it wakes once, not per byte.
bool waitForBytes(SerialPort* port, int count, long timeoutUs);
// Wakes every waitForByte on the port.
void wakeReaders(SerialPort* port);
