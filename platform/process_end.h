// Ending the process while detached threads still run.
#pragma once

namespace platform {

// Flushes standard output and error and ends the process with exitCode at
// once: no static destructor or exit handler runs. Returning from main
// instead would destroy the program's statics (the device map, locks) under
// threads that are still using them.
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace platform
