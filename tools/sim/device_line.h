// The line a simulated device reads and writes: the master of a
// pseudo-terminal the simulator made, or one end of a serial line pair (a
// null-modem pair, two adapters cabled together) that the user names.
//
// Thread rules: one thread reads and writes a line (the device's own).
#pragma once

#include <cstddef>

namespace sim {

class DeviceLine {
 public:
  virtual ~DeviceLine() = default;
  // Reads up to n bytes, waiting at most timeoutMs; the count, 0 on a
  // time-out, -1 when the line has failed or hung up.
  virtual long readSome(void* buffer, size_t n, int timeoutMs) = 0;
  // Writes what fits of n bytes, waiting at most timeoutMs for room; the
  // count written, 0 when no room came in time, -1 when the line has
  // failed or hung up.
  virtual long writeSome(const void* buffer, size_t n, int timeoutMs) = 0;
};

// A pseudo-terminal's master (non-blocking), as platform::Pty makes it.
class PtyMasterLine : public DeviceLine {
 public:
  explicit PtyMasterLine(int fd) : fd_(fd) {}
  long readSome(void* buffer, size_t n, int timeoutMs) override;
  long writeSome(const void* buffer, size_t n, int timeoutMs) override;

 private:
  int fd_;
};

}  // namespace sim
