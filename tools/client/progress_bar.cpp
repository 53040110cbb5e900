#include "tools/client/progress_bar.h"

#include <algorithm>
#include <cstdio>

std::string progressLine(size_t received, size_t expected, double elapsedSeconds,
                         double expectedSeconds, int barWidth) {
  double fraction = 0;
  if (received > 0 && expected > 0) {
    fraction = static_cast<double>(received) / static_cast<double>(expected);
  } else if (expectedSeconds > 0) {
    fraction = std::min(0.9, elapsedSeconds / expectedSeconds);
  }
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * barWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(barWidth - filled), '-');
  char counts[96];
  std::snprintf(counts, sizeof counts, " %6zu/%zu bytes %5.1f s", received, expected,
                std::max(0.0, elapsedSeconds));
  return "frame [" + bar + "]" + counts;
}
