#include "tools/sim/device_line.h"

#include "platform/pty.h"

namespace sim {

long PtyMasterLine::readSome(void* buffer, size_t n, int timeoutMs) {
  return platform::readSome(fd_, buffer, n, timeoutMs);
}

long PtyMasterLine::writeSome(const void* buffer, size_t n, int timeoutMs) {
  return platform::writeSome(fd_, buffer, n, timeoutMs);
}

}  // namespace sim
