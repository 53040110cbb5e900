// Names that a program claims, held by another process: for the tests of
// what the bridge does when something that is not a bridge has them first.
#pragma once

#include <string>

namespace platform {

// A Unix stream socket listening on name: a path, or, with a leading '@', a
// name in the abstract namespace. The descriptor, or -1 with errno set.
int listenOnUnixName(const std::string& name);

// A POSIX write lock on the whole of path (created when missing), held until
// this process ends. False when it cannot be had.
bool holdRecordLockForProcessLife(const std::string& path);

}  // namespace platform
