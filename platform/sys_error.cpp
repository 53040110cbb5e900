#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

SysResult sysFailure() { return {false, errno}; }

std::string sysErrorText(const char* step, int error) {
  return std::string(step) + ". Error: " + std::to_string(error);
}

std::string errorReason(int error) {
  char buffer[128];
  // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
