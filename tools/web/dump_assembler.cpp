#include "tools/web/dump_assembler.h"

#include <algorithm>

size_t DumpAssembler::feed(const uint8_t* bytes, size_t n) {
  size_t taken = 0;
  while (taken < n && !complete_) {
    const uint8_t b = bytes[taken++];
    bytes_.push_back(b);
    complete_ = end_.ends(b);
  }
  return taken;
}

void DumpAssembler::reset() {
  bytes_.clear();
  end_.reset();
  complete_ = false;
}

double wireTimeMs(size_t frameBytes) { return frameBytes * 10.0 * 1000.0 / 115200.0; }

double frameProgress(double elapsedMs, double expectedMs, size_t received, size_t expected) {
  if (received > 0 && expected > 0) {
    return std::min(1.0, static_cast<double>(received) / static_cast<double>(expected));
  }
  if (expectedMs <= 0) return 0.0;
  return std::clamp(elapsedMs / expectedMs, 0.0, 0.9);
}
