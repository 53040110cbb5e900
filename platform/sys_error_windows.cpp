#include "platform/sys_error.h"

#include <windows.h>

namespace platform {

// The system's error numbers (GetLastError, which Winsock's failures set
// too), so that the "Error: %d" texts carry the numbers Windows users look up.
SysResult sysFailure() { return {false, static_cast<int>(GetLastError())}; }

std::string sysErrorText(const char* step, int error) {
  return std::string(step) + ". Error: " + std::to_string(error);
}

std::string errorReason(int error) {
  char buffer[256];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                     sizeof buffer, nullptr);
  if (length == 0) return "error " + std::to_string(error);
  // The system's texts end in a full stop and a line break; the callers
  // put the reason inside sentences of their own.
  std::string reason(buffer, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

}  // namespace platform
