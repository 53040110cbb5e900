#include "tools/sim/paced_writer.h"

#include <algorithm>
#include <thread>

#include "platform/thread.h"

namespace sim {

namespace {
// After the first byte of a burst, bytes go out in batches of about six
// byte times (half a millisecond), so the line is fed without a wake-up
// per byte.
constexpr size_t PACE_BATCH = 6;
// How long before the last byte of a burst is due the writer stops sleeping
// and waits awake: about what a wake-up may come late.
constexpr auto LAST_BYTE_SPIN = std::chrono::microseconds(100);
// How long a write waits for a reader to take bytes before it drops them.
constexpr auto DROP_AFTER = std::chrono::seconds(3);
}  // namespace

bool PacedWriter::writeNow(const char* bytes, size_t n) {
  auto stalledSince = Clock::now();
  while (n > 0) {
    if (stop_.load()) return false;
    const long written = line_.writeSome(bytes, n, 50);
    if (written < 0) return false;
    tap_.wrote(bytes, static_cast<size_t>(written));
    if (written == 0) {
      if (Clock::now() - stalledSince > DROP_AFTER) return true;  // nobody reads: dropped
      continue;
    }
    bytes += written;
    n -= static_cast<size_t>(written);
    stalledSince = Clock::now();
  }
  return true;
}

bool PacedWriter::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (!paced_) return writeNow(bytes.data(), bytes.size());
  if (!onTime_) {
    // A line sends each byte on its time; a sleep that ends late would put
    // the device's delay into every round trip timed through the bridge.
    platform::sleepOnTime();
    onTime_ = true;
  }
  const auto now = Clock::now();
  const Clock::time_point start = std::max(nextStart_, now);
  nextStart_ = byteDueTime(start, bytes.size() - 1);
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (stop_.load()) return false;
    const auto at = Clock::now();
    size_t due = sent;
    while (due < bytes.size() && byteDueTime(start, due) <= at) ++due;
    if (due > sent) {
      if (!writeNow(bytes.data() + sent, due - sent)) return false;
      sent = due;
      if (sent == bytes.size()) break;
    }
    const size_t wakeFor = sent == 0 ? 0 : std::min(sent + PACE_BATCH - 1, bytes.size() - 1);
    const Clock::time_point wakeAt = byteDueTime(start, wakeFor);
    if (wakeFor + 1 < bytes.size()) {
      std::this_thread::sleep_until(wakeAt);
      continue;
    }
    // The burst's last byte: the reader's round trip ends with it, so it
    // leaves on its time, not with the lateness of a wake-up. The sleep
    // ends a little early and the rest is waited out awake.
    std::this_thread::sleep_until(wakeAt - LAST_BYTE_SPIN);
    while (Clock::now() < wakeAt && !stop_.load()) {
    }
  }
  return true;
}

}  // namespace sim
