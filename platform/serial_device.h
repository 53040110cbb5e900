// A serial device opened raw at 115200 8N1 without flow control.
//
// One object owns the device and its two wake-ups (wake(), and a call that
// makes the reading thread look at its waits again); all are released once,
// by the destructor. A close of the port does not release the device under
// a thread that may still use it: it calls wake(), which makes every wait
// and read return at once from then on, and the device is released when
// the last user lets go of the object.
//
// A device that goes away (a USB adapter unplugged, the other side of a
// pseudo-terminal closed) is "lost": the line hangs up, waits and reads say
// Lost / -1 from then on, and lostReason() tells why. The object never
// comes back to life; its user opens the path again for a new one.
//
// Input is taken from the system as a block: one read takes whatever has
// arrived (up to INPUT_BUFFER_SIZE bytes) and readByte hands it out a byte
// at a time, so a burst costs one wait and one read per block instead of
// per byte.
//
// Thread rules: one thread waits and reads (the port's receive thread, "the
// reading thread"), one thread writes (the queue's dispatcher); wake() may
// come from any thread. The input buffer belongs to the reading thread.
// Another thread may take a turn at reading the line itself (waitInTurn,
// readInTurn) while it has paused the reading thread's waits for input; the
// two take turns under a lock of their own (serial/line_turns.h), never
// reading at the same time. Both kinds of wait end with the same LineWait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sys_error.h"

namespace platform {

class Wakeup;

class SerialDevice {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Opens path for reading and writing, without making it the controlling
  // terminal, never blocking, and asks for exclusive use (lifted again at
  // destruction). On failure returns nullptr and sets *error to the
  // system's error number.
  static std::unique_ptr<SerialDevice> open(const std::string& path, int* error);

  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Raw 115200 8N1, no flow control, reads that never wait inside the
  // driver, read back to check that every change took. Fails with ENOTTY
  // on something that is no terminal.
  SysResult configureLine();

  // Lowers DTR and RTS. A device without modem lines (a pseudo-terminal)
  // counts as success.
  SysResult lowerModemLines();

  // Bytes one read takes at most; about 20 ms of the line at 115200.
  static constexpr int INPUT_BUFFER_SIZE = 256;

  // How a wait on the line ended: the reading thread's (waitForInput) and a
  // turn's (waitInTurn) alike.
  enum class LineWait : uint8_t {
    Input,     // input can be read (for the reading thread: also bytes
               // still in its input buffer)
    Called,    // the waiter's call came (callReadingThread() for the
               // reading thread, the turn's own wake-up for a turn) and
               // is reset now: the waiter looks at its state again
    Woken,     // wake() has been called: the device is closing
    Lost,      // the line hung up or failed
    TimedOut,  // the deadline came first
  };

  // The reading thread's wait: until input can be read, callReadingThread()
  // or wake() is called, the device is lost or the deadline passes. A
  // hang-up with bytes still unread answers Input until they have been
  // handed out; Lost sets lostReason().
  LineWait waitForInput(Deadline deadline);
  // After waitForInput said Input: what the input buffer holds, or else one
  // read of what has arrived, into `into` (at most size bytes). The count,
  // or -1 when the line is lost (see lostReason()). Never waits.
  int readReady(uint8_t* into, int size);

  // waitForInput no longer returns for input between these two calls (a
  // hang-up, an error, a call and wake() still end it), so that another
  // thread can take its turn at reading the line without waking the
  // reading thread for every block. The callers take turns under a lock of
  // their own (serial/line_turns.h).
  void pauseInputWaits();
  void resumeInputWaits();
  bool inputWaitsPaused() const;
  // Ends the reading thread's current (or next) waitForInput once, with
  // Called. Any thread.
  void callReadingThread();

  // What waitInTurn waits for besides its call, wake() and the deadline:
  // input (or a hang-up), or only a hang-up, so that input that comes
  // meanwhile stays with the system without ending the wait.
  enum class Watch : uint8_t { Input, HangUpOnly };
  // A turn's wait, on a thread other than the reading one: until input can
  // be read (Watch::Input), the line hangs up, `call` is signalled, wake()
  // is called or the deadline passes. Lost leaves it to the reading thread
  // to find out why.
  LineWait waitInTurn(Wakeup& call, Deadline deadline, Watch watch = Watch::Input);
  // During a turn: one read of what has arrived. The count, 0 for nothing,
  // -1 for a line that has hung up. Never waits.
  int readInTurn(uint8_t* into, int size);

  // Reads one byte, waiting at most timeoutMs for it, for a reader that
  // takes a line a byte at a time (the tests' devices). Returns 1 with *out
  // set, 0 when nothing came in time or wake() was called, -1 when the
  // device is lost (e.g. the other side of a pseudo-terminal has gone; see
  // lostReason()). A byte still in the input buffer is handed out at once;
  // otherwise one read refills the buffer with whatever the system holds.
  int readByte(uint8_t* out, int timeoutMs);

  // Bytes that the next readByte or readReady calls hand out without asking
  // the system: what the last read took and has not yet been handed out.
  int bufferedInput() const;

  // Writes exactly one byte, waiting at most timeoutMs for room (the
  // device never blocks). False on an error, on the time-out, or when
  // wake() ends the wait for room.
  bool writeByte(uint8_t byte, int timeoutMs);
  // Writes length bytes in order with as few writes as the output queue
  // allows, waiting at most timeoutMs for room each time it is full. False
  // on an error, when a wait for room times out (the rest is not written)
  // or when wake() ends it.
  bool writeBytes(const uint8_t* bytes, int length, int timeoutMs);

  // Ends every current and later wait and readByte at once, and every
  // write that waits for room. Idempotent; any thread.
  void wake();

  // Why the device was lost, in the system's words ("Input/output error"),
  // or "the line hung up" for a hang-up that gave no error number (the
  // usual case: an unplugged adapter, a pseudo-terminal whose other side
  // closed). Only meaningful after waitForInput said Lost or readByte -1;
  // the reading thread only.
  std::string lostReason() const;

  // Whether path has gone from the file system (the node, or a link's
  // target, no longer exists), as it does when a USB adapter is unplugged.
  static bool pathIsGone(const std::string& path);
  // Why a device whose path has gone was let go of, in the system's words
  // for a name that is not found ("No such file or directory").
  static std::string goneReason();

  // The system's handle of the device, for tests that look at it from the
  // outside.
  int fdForTest() const;

 private:
  // The system's side: the device's handle, its waits and the input buffer
  // (one for each system, beside its implementation).
  struct Line;
  explicit SerialDevice(std::unique_ptr<Line> line);
  const std::unique_ptr<Line> line_;
};

// What the user may look at when opening or setting up a serial device
// failed with error (the system's number), worded to follow the system's
// reason, e.g. "(is the user in the dialout group?)" for a refusal on
// Linux; empty when the system's reason says it all.
std::string serialErrorHint(int error);

}  // namespace platform
