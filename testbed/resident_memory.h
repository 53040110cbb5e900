// The resident memory of a running process, for tests that check that
// memory is given back.
#pragma once

#include <sys/types.h>

namespace testing_support {

// VmRSS of the process in kilobytes; -1 when it cannot be read.
long residentKilobytes(pid_t pid);

}  // namespace testing_support
