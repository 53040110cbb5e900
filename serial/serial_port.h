// SerialPort: one serial device of the bridge with everything received from
// it.
//
// openPort opens and configures the device and starts the receive thread,
// which moves every received byte into the port's ring. Readers take bytes
// out of the ring. A reader that would sleep until bytes come (waitForBytes)
// takes a turn at reading the line itself meanwhile, into the ring, while
// the receive thread stands aside (serial/line_turns.h), so the bytes it
// waits for wake it directly, in the order in which they came off the line.
//
// A device can go away and come back (a USB adapter unplugged and plugged in
// again, a camera powered up after the bridge). When the line hangs up,
// fails, or its path disappears, the receive thread lets go of the device,
// traces "Camera device lost: <path>: <reason>", and opens the same path
// again about once a second with the same settings (a link such as
// /dev/serial/by-id/... is followed afresh each time), tracing "Camera
// device back: <path>" when it is there. A device missing at openPort is
// reported once and then looked for in the same way. Meanwhile writes are
// dropped and nothing arrives, so readers time out as with a silent device.
// The port object stays the same throughout; only the device inside it is
// replaced.
//
// Lifetime: ports are held by std::shared_ptr. The receive thread holds one
// reference for as long as it runs, so a port outlives its receive thread;
// closePort ends that thread. The device inside is held by shared_ptr too:
// a writer takes its own reference for its write, so a device that the
// receive thread lets go of (lost, or the port closed) closes its descriptor
// exactly once, when its last user is done, never under a thread still
// using it.
//
// Every operation takes a possibly null pointer: a missing port counts as a
// port that is not open (nothing written, reads find no data, nothing fails).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event.h"
#include "platform/serial_device.h"
#include "serial/line_turns.h"
#include "serial/receive_ring.h"

enum class PortHandle : uint8_t { Invalid, Open };

struct SerialPort {
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  std::string deviceName;  // immutable after openPort
  std::string path;        // immutable after openPort: opened again on every try
  // The device while it is there, null while it is missing (and after the
  // receive thread has ended). Swapped only by openPort and the receive
  // thread; every user loads its own reference.
  std::atomic<std::shared_ptr<platform::SerialDevice>> device;
  // Open from openPort until closePort, whether or not the device is there
  // at the moment; Invalid once closePort has run. Read by every thread.
  std::atomic<PortHandle> handle{PortHandle::Invalid};
  // true when openPort got through opening and configuring the device at
  // once (false also when it came later).
  std::atomic<bool> isOpen{false};
  // Set by closePort: ends the receive thread's wait between two tries.
  platform::Event retryWake{"serial retry"};
  ReceiveRing ring;
  // Who reads the line now: the receive thread, or a reader in its turn (a
  // device that could not be set up has no receive thread, and is never
  // read).
  LineTurns turns{ring, deviceName};
};

// Opens and configures the device that deviceName maps to, starts the
// receive thread, and returns the port whatever the outcome (see isOpen and
// handle). Failures are reported in the error box, the fixed text first and
// then the device, its path and the system's reason: "Unable to open the
// port COM4: (/dev/ttyS3): No such file or directory" (the device is then
// looked for about once a second), "Unable to configure the serial port
// ...", "Unable to create the read thread".
std::shared_ptr<SerialPort> openPort(const std::string& deviceName);

// What failed, for the error box after its fixed text: "COM4: (/dev/ttyS3):
// Permission denied (is the user in the dialout group?)", with the system's
// hint where it has one (platform::serialErrorHint).
std::string deviceFailure(const std::string& deviceName, const std::string& path, int error);

// Marks the port closed, ends its receive thread (also in the middle of a
// wait for a missing device) and every write that waits for room; a closed
// or never opened port is left alone. Any thread.
void closePort(SerialPort* port);

// Whether the port is open and its device there now.
bool devicePresent(SerialPort* port);

// One device write of exactly one byte; false when the port is not open,
// the device is missing or the write failed.
bool writeByte(SerialPort* port, uint8_t byte);
// The bytes in order, as writeByte for each would put them on the line, in
// as few device writes as the output queue allows; a line that has taken
// nothing for the write time-out gets none of the rest. length <= 0 writes
// nothing.
void writeBuffer(SerialPort* port, const uint8_t* bytes, int length);

// Sets *out to '*', then takes the oldest unread byte; false on an empty ring
// (and on a missing port), *out staying '*'.
bool readByte(SerialPort* port, uint8_t* out);
// Takes up to max unread bytes, ending after the first one equal to last;
// returns how many (0 on an empty ring or a missing port).
int readThrough(SerialPort* port, uint8_t* out, int max, uint8_t last);
// Drops every unread byte.
void flush(SerialPort* port);

// Sleeps as port->ring.waitUntil does: until minUnread bytes are unread,
// the stop holds, the deadline passes or wakeReaders() is called. While no
// other reader has a turn, the calling thread takes one at reading the line
// meanwhile (see above). A missing port returns Deadline at once.
ReceiveRing::WaitEnd waitForBytes(SerialPort* port, int minUnread,
                                  ReceiveRing::Clock::time_point deadline,
                                  const StopCondition& stop);

// Sleeps until the stop holds, the deadline passes or wakeReaders() is
// called, whatever comes. A thread that gets the line to itself (as in
// waitForBytes) leaves what comes meanwhile in the kernel for its next read:
// a reader that pauses between batches wakes once for the pause, not once
// for every piece that the line delivers. Bytes are neither lost nor
// reordered; another reader that waits meanwhile gets them once the pause
// ends. For pauses of milliseconds, not seconds.
ReceiveRing::WaitEnd pauseReading(SerialPort* port, ReceiveRing::Clock::time_point deadline,
                                  const StopCondition& stop);

// Waits until a byte is unread, wakeReaders() is called or timeoutUs passes;
// true when a byte is unread. A missing port returns false at once.
bool waitForByte(SerialPort* port, long timeoutUs);
// Wakes every waitForByte and waitForBytes on the port.
void wakeReaders(SerialPort* port);

// Readers asleep until bytes come: on the ring, or on the line itself.
int readersAsleepForTest(SerialPort* port);
