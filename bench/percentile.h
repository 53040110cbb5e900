// The benchmarks' one way of reading a percentile from their samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The sample at fraction p (0 to 1) of the sorted samples, the nearest rank;
// 0 when there are none.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t at =
      std::min(samples.size() - 1, static_cast<size_t>(p * (samples.size() - 1) + 0.5));
  return samples[at];
}
