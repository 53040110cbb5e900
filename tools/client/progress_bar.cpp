/*
 * Builds the progress text from its arguments alone, choosing the time or the byte phase by
 * whether anything was received.
 */
#include "tools/client/progress_bar.h"

#include <algorithm>
#include <cstdio>

std::string progressLine(size_t received, size_t expected, double elapsedSeconds,
                         double wireSeconds, int barWidth) {
  const double elapsed = std::max(0.0, elapsedSeconds);
  double fraction = 0;
  char counts[96];
  if (received > 0) {
    // An expected size of 0 leaves the bar empty instead of dividing by zero.
    if (expected > 0) fraction = static_cast<double>(received) / static_cast<double>(expected);
    std::snprintf(counts, sizeof counts, " %6zu/%zu bytes %5.1f s", received, expected, elapsed);
  } else {
    if (wireSeconds > 0) fraction = elapsed / wireSeconds;
    std::snprintf(counts, sizeof counts, " camera sending %5.1f s of about %.1f s", elapsed,
                  wireSeconds);
  }
  // Without the clamp, 34407 of 34400 bytes could overfill a wide bar and make barWidth - filled
  // negative, a huge size_t.
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Rounds to the nearest cell: a quarter of 10 gives 3.
  const int filled = static_cast<int>(fraction * barWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(barWidth - filled), '-');
  return "frame [" + bar + "]" + counts;
}
