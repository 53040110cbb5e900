// Test hook: threads of a given name that fail to start, as if the system had
// refused them, so that a test sees how the bridge reports and survives it.
#pragma once

#include <string>

namespace platform {

// Every later startThread whose name equals name fails. Empty disarms. Set
// before the threads start (the test-only build of the programs reads it
// from the environment at start-up).
void failThreadStartForTest(const std::string& name);

}  // namespace platform
