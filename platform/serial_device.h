// A serial device opened raw at 115200 8N1 without flow control.
//
// One object owns the device's descriptor and a wake-up eventfd; both are
// closed once, by the destructor. A close of the port does not close the
// descriptor under a thread that may still use it: it calls wake(), which
// makes every wait and read return at once from then on, and the descriptor
// is released when the last user lets go of the object.
//
// Input is taken from the kernel as a block: one read() takes whatever has
// arrived (up to INPUT_BUFFER_SIZE bytes) and readByte hands it out a byte
// at a time, so a burst costs one poll and one read per block instead of per
// byte.
//
// Thread rules: one thread waits and reads (the port's receive thread), one
// thread writes (the queue's dispatcher); wake() may come from any thread.
// The input buffer belongs to the reading thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sys_error.h"

namespace platform {

class SerialDevice {
 public:
  // Opens path with O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC and asks for
  // exclusive use (TIOCEXCL, lifted again at destruction). On failure
  // returns nullptr and sets *error to errno.
  static std::unique_ptr<SerialDevice> open(const std::string& path, int* error);

  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Raw 115200 8N1, no flow control, VMIN = VTIME = 0, read back to check
  // that every change took. Fails with ENOTTY on something that is no
  // terminal.
  SysResult configureLine();

  // Lowers DTR and RTS. A device without modem lines (a pseudo-terminal
  // answers ENOTTY or EINVAL) counts as success.
  SysResult lowerModemLines();

  // Bytes one read() takes at most; about 20 ms of the line at 115200.
  static constexpr int INPUT_BUFFER_SIZE = 256;

  // Blocks until input can be read or wake() has been called. True when input
  // is ready (also when bytes already taken from the kernel wait in the
  // input buffer), false after wake() or an error. A line that has hung up (the
  // other side of a pseudo-terminal has gone) keeps answering false, or true
  // followed by a readByte of -1, at once: callers pause before they ask
  // again.
  bool waitForInput();

  // Reads one byte, waiting at most timeoutMs for it (the empty-read time-out
  // of about 12 ms). Returns 1 with *out set, 0 when nothing came in time or
  // wake() was called, -1 on an error of the device (e.g. the other side of a
  // pseudo-terminal has gone). A byte still in the input buffer is handed
  // out at once; otherwise one read() refills the buffer with whatever the
  // kernel holds.
  int readByte(uint8_t* out, int timeoutMs);

  // Bytes that the next readByte calls hand out without asking the kernel:
  // what the last read() took and readByte has not yet handed out. Lets the
  // reader take a whole block before it stores it.
  int bufferedInput() const { return inputEnd_ - inputNext_; }

  // Writes exactly one byte, waiting at most timeoutMs for room (the
  // descriptor is non-blocking). False on an error, on the time-out, or when
  // wake() ends the wait for room.
  bool writeByte(uint8_t byte, int timeoutMs);

  // Ends every current and later waitForInput/readByte at once, and every
  // writeByte that waits for room. Idempotent; any thread.
  void wake();

  int fdForTest() const { return fd_; }

 private:
  SerialDevice(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  const int fd_;
  const int wakeFd_;
  std::atomic<bool> woken_{false};
  uint8_t input_[INPUT_BUFFER_SIZE] = {};
  int inputNext_ = 0;  // next byte to hand out
  int inputEnd_ = 0;   // end of what the last read() took
};

}  // namespace platform
