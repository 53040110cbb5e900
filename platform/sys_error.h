// Failure texts built from a step and an errno, and results that carry errno.
#pragma once

#include <string>

namespace platform {

// The outcome of a platform call: ok, or the errno it failed with. errno
// belongs to the thread and is gone after the next call, so it is captured at
// the failure.
struct SysResult {
  bool ok;
  int error;  // errno when !ok, else 0
};

inline SysResult sysOk() { return {true, 0}; }
SysResult sysFailure();  // {false, errno} of the failure that just happened

// "<step>. Error: <error>", e.g. "Binding socket failed. Error: 98".
std::string sysErrorText(const char* step, int error);

// The system's words for an errno, e.g. "Address already in use".
std::string errorReason(int error);

}  // namespace platform
