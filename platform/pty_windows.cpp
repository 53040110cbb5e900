// Windows has no pseudo-terminals: the simulator's devices go on serial
// ports there (one end of a null-modem pair each, opened as a
// SerialDevice). Every call fails with the system's "not supported".
#include "platform/pty.h"

#include <windows.h>

namespace platform {

Pty::~Pty() = default;

SysResult Pty::open(bool) { return {false, ERROR_NOT_SUPPORTED}; }

void Pty::closeSlave() {}

void Pty::closeMaster() {}

long readSome(int, void*, unsigned long, int) { return -1; }

bool writeAll(int, const void*, unsigned long) { return false; }

long writeSome(int, const void*, unsigned long, int) { return -1; }

LineSettings readLineSettings(int) { return LineSettings{}; }

SysResult setCookedLineForTest(int) { return {false, ERROR_NOT_SUPPORTED}; }

}  // namespace platform
