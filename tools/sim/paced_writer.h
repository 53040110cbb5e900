// Output of a simulated device onto its line, at the pace of a
// 115200 baud line (one 8N1 byte every 86.8 microseconds) or unpaced.
//
// The pace is kept against a clock: byte i of a burst leaves when
// start + (i + 1) byte times have passed, and the writer sleeps in slices of
// at least half a millisecond, writing every byte that is due when it wakes.
// So an oversleep is caught up at once and a long frame takes its wire time,
// not more. A burst that follows another without a pause goes on with the
// same schedule; after an idle line the schedule starts anew.
//
// Thread rules: one thread writes; stop may be set from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "tools/sim/device_line.h"
#include "tools/sim/wire_log.h"

namespace sim {

using Clock = std::chrono::steady_clock;

// One byte on a 115200 8N1 line: 10 bits.
constexpr std::chrono::nanoseconds BYTE_TIME{86806};

// When byte `index` (0-based) of a burst that starts at start has fully
// left a paced line.
inline Clock::time_point byteDueTime(Clock::time_point start, uint64_t index) {
  return start + BYTE_TIME * static_cast<int64_t>(index + 1);
}

class PacedWriter {
 public:
  // line: the device's line. stop: the program's stop flag; a burst is
  // abandoned once it is set.
  PacedWriter(DeviceLine& line, bool paced, const std::atomic<bool>& stop)
      : line_(line), paced_(paced), stop_(stop) {}
  PacedWriter(const PacedWriter&) = delete;
  PacedWriter& operator=(const PacedWriter&) = delete;

  // Writes the bytes, paced. Returns false when the program stops or the
  // line fails; bytes that no reader takes for a long time (nobody has the
  // device open) are dropped, as on a real line.
  bool write(std::string_view bytes);

  // When the last byte written so far has left the line (now or earlier
  // when idle).
  Clock::time_point lineFreeAt() const { return std::max(nextStart_, Clock::now()); }

  // Every byte that goes onto the line is also handed to the tap.
  void tapTo(const WireTap& tap) { tap_ = tap; }

 private:
  bool writeNow(const char* bytes, size_t n);
  DeviceLine& line_;
  bool paced_;
  const std::atomic<bool>& stop_;
  Clock::time_point nextStart_{};
  bool onTime_ = false;  // the writing thread's sleeps end on time
  WireTap tap_;
};

}  // namespace sim
