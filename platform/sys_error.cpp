#include "platform/sys_error.h"

#include <cerrno>

namespace platform {

SysResult sysFailure() { return {false, errno}; }

std::string sysErrorText(const char* step, int error) {
  return std::string(step) + ". Error: " + std::to_string(error);
}

}  // namespace platform
