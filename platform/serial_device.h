// A serial device opened raw at 115200 8N1 without flow control.
//
// One object owns the device's descriptor and two eventfds (the wake-up,
// and a call that makes the reading thread look at its waits again); all
// are closed once, by the destructor. A close of the port does not close the
// descriptor under a thread that may still use it: it calls wake(), which
// makes every wait and read return at once from then on, and the descriptor
// is released when the last user lets go of the object.
//
// A device that goes away (a USB adapter unplugged, the other side of a
// pseudo-terminal closed) is "lost": the kernel hangs the line up, waits and
// reads say Lost / -1 from then on, and lostReason() tells why. The object
// never comes back to life; its user opens the path again for a new one.
//
// Input is taken from the kernel as a block: one read() takes whatever has
// arrived (up to INPUT_BUFFER_SIZE bytes) and readByte hands it out a byte
// at a time, so a burst costs one poll and one read per block instead of per
// byte.
//
// Thread rules: one thread waits and reads (the port's receive thread), one
// thread writes (the queue's dispatcher); wake() may come from any thread.
// The input buffer belongs to the reading thread. Another thread may read
// the line itself (waitReadable, readInto) while it has paused the reading
// thread's waits for input; the two take turns under a lock of their own
// (see SerialPort), never reading at the same time.
#pragma once

#include <atomic>
#include <chrono>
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

  enum class Input : uint8_t {
    Ready,     // input can be read (also bytes still in the input buffer)
    Woken,     // wake() has been called
    TimedOut,  // nothing came within the time-out
    Lost,      // the line hung up or failed; see lostReason()
    Called,    // callReadingThread() was called: the caller looks at its waits again
  };
  // Blocks until input can be read, wake() is called, the device is lost or
  // timeoutMs passes (-1: no time-out). A hang-up with bytes still unread
  // answers Ready until they have been handed out.
  Input waitForInput(int timeoutMs = -1);

  // waitForInput no longer returns for input between these two calls (a
  // hang-up, an error and wake() still end it), so that another thread can
  // read the line itself without waking the reading thread for every block.
  // The callers take turns under a lock of their own (see SerialPort).
  void pauseInputWaits();
  void resumeInputWaits();
  bool inputWaitsPaused() const { return inputPaused_.load(); }
  // Ends the reading thread's current (or next) waitForInput once, with
  // Called. Any thread.
  void callReadingThread();

  // After waitForInput said Ready: what the input buffer holds, or else one
  // read() of what has arrived, into `into` (at most size bytes). The count,
  // or -1 when the line is lost (see lostReason()). Never waits.
  int readReady(uint8_t* into, int size);

  enum class Readable : uint8_t {
    Input,     // input can be read
    Signal,    // the extra descriptor was signalled (and is now reset)
    Woken,     // wake() has been called
    HungUp,    // the line hung up or failed
    TimedOut,  // the deadline came first
  };
  // What waitReadable waits for besides the signal, wake() and the
  // deadline: input (or a hang-up), or only a hang-up, so that input that
  // comes meanwhile stays in the kernel without ending the wait.
  enum class Watch : uint8_t { Input, HangUpOnly };
  // For a thread other than the reading one: waits until input can be read
  // (Watch::Input), the line hangs up, the eventfd extraFd is signalled,
  // wake() is called or the deadline passes.
  Readable waitReadable(int extraFd, std::chrono::steady_clock::time_point deadline,
                        Watch watch = Watch::Input);
  // After waitReadable said Input: one read() of what has arrived. The
  // count, 0 for nothing, -1 for a line that has hung up (it is left to the
  // reading thread to find out why).
  int readInto(uint8_t* into, int size);

  // Reads one byte, waiting at most timeoutMs for it, for a reader that
  // takes a line a byte at a time (the tests' devices). Returns 1 with *out
  // set, 0 when nothing came in time or wake() was called, -1 when the
  // device is lost (e.g. the other side of a pseudo-terminal has gone; see
  // lostReason()). A byte still in the input buffer is handed out at once;
  // otherwise one read() refills the buffer with whatever the kernel holds.
  int readByte(uint8_t* out, int timeoutMs);

  // Bytes that the next readByte or readReady calls hand out without asking
  // the kernel: what the last read() took and has not yet been handed out.
  int bufferedInput() const { return inputEnd_ - inputNext_; }

  // Writes exactly one byte, waiting at most timeoutMs for room (the
  // descriptor is non-blocking). False on an error, on the time-out, or when
  // wake() ends the wait for room.
  bool writeByte(uint8_t byte, int timeoutMs);
  // Writes length bytes in order with as few write() calls as the output
  // queue allows, waiting at most timeoutMs for room each time it is full.
  // False on an error, when a wait for room times out (the rest is not
  // written) or when wake() ends it.
  bool writeBytes(const uint8_t* bytes, int length, int timeoutMs);

  // Ends every current and later waitForInput/readByte at once, and every
  // writeByte that waits for room. Idempotent; any thread.
  void wake();

  // Why the device was lost, in the system's words ("Input/output error"),
  // or "the line hung up" for a hang-up that gave no error number (the
  // usual case: an unplugged adapter, a pseudo-terminal whose other side
  // closed). Only meaningful
  // after waitForInput said Lost or readByte -1; the reading thread only.
  std::string lostReason() const;

  // Whether path has gone from the file system (the node, or a link's
  // target, no longer exists), as it does when a USB adapter is unplugged.
  static bool pathIsGone(const std::string& path);

  int fdForTest() const { return fd_; }

 private:
  SerialDevice(int fd, int wakeFd, int callFd, int epollFd)
      : fd_(fd), wakeFd_(wakeFd), callFd_(callFd), epollFd_(epollFd) {}
  const int fd_;
  const int wakeFd_;
  // Signalled by callReadingThread, reset by the wait that it ends.
  const int callFd_;
  // The reading thread's wait: fd_ (input paused or not), wakeFd_ and
  // callFd_.
  const int epollFd_;
  std::atomic<bool> woken_{false};
  std::atomic<bool> inputPaused_{false};
  uint8_t input_[INPUT_BUFFER_SIZE] = {};
  int inputNext_ = 0;  // next byte to hand out
  int inputEnd_ = 0;   // end of what the last read() took
  // errno that showed the loss; 0 for a plain hang-up.
  std::atomic<int> lostError_{0};

  enum class Refill : uint8_t { Filled, Nothing, Lost };
  // One read() into the empty input buffer, after poll said the line was
  // readable. hungUp: poll reported a hang-up or an error, so a read that
  // brings nothing means the line is gone.
  Refill refill(bool hungUp);
};

}  // namespace platform
