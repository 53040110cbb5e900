// Pseudo-terminal pairs, for the simulated devices and the tests.
#pragma once

#include <string>

#include "platform/sys_error.h"

namespace platform {

// Owns both ends of a pseudo-terminal; closes them once, at destruction.
// The line starts raw (no echo, no line editing, no CR/LF translation), so
// bytes pass unchanged in both directions. The master is non-blocking; use
// readSome and writeAll on it.
class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Opens a new pair with openpty. keepSlaveOpen keeps a descriptor of the
  // slave open so that the master never sees a hang-up while no other
  // process has the slave open. Both descriptors are close-on-exec.
  SysResult open(bool keepSlaveOpen = true);

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }

  // Closes the slave descriptor kept by open().
  void closeSlave();
  // Closes the master: whoever has the slave open sees the line hang up.
  void closeMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// Raw read/write helpers on a pty master (or any descriptor).
// Reads up to n bytes, waiting at most timeoutMs; returns the count, 0 on
// time-out, -1 on error or hang-up.
long readSome(int fd, void* buffer, unsigned long n, int timeoutMs);
// Writes all n bytes, waiting for room when the descriptor is non-blocking
// (at most 10 s per stall); false on error or such a stall.
bool writeAll(int fd, const void* buffer, unsigned long n);
// Writes what fits of n bytes, waiting at most timeoutMs for room; returns
// the count written, 0 when no room came in time, -1 on error or hang-up.
long writeSome(int fd, const void* buffer, unsigned long n, int timeoutMs);

// The line settings of a terminal as read back through one of its ends (a
// pty master reads back the settings of its slave).
struct LineSettings {
  bool ok;
  unsigned baudIn, baudOut;  // e.g. 115200; 0 for a speed not in the table
  int dataBits;              // 5..8
  bool parity, twoStopBits, hardwareFlow, softwareFlow, canonical, echo;
  bool inputTranslation;     // any of IGNBRK BRKINT PARMRK ISTRIP INLCR IGNCR ICRNL
  bool outputProcessing;     // OPOST
  bool signals;              // ISIG or IEXTEN
  bool modemIgnored;         // CLOCAL
  bool receiverOn;           // CREAD
  int minChars, timeTenths;  // VMIN, VTIME
};
LineSettings readLineSettings(int fd);

// Test hook: puts the terminal into the opposite of raw 115200 8N1 as far as
// the driver takes it (9600, 7 bits, even parity, two stop bits, RTS/CTS and
// XON/XOFF flow control, canonical input with echo, CR/LF translation,
// output processing, VMIN 1), so that a test sees whether an open clears
// every one of them.
SysResult setCookedLineForTest(int fd);

}  // namespace platform
