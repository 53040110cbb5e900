#include "platform/process_lock.h"

#include <windows.h>

namespace platform {

bool holdLockForProcessLife(const std::string& path) {
  // A file opened without sharing is this process's until it ends.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file != INVALID_HANDLE_VALUE;  // kept open on purpose
}

}  // namespace platform
