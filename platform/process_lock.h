// A lock that one process holds until it ends, on a file of a given name:
// lets test processes that run side by side divide shared resources (port
// numbers) among themselves without talking to each other.
#pragma once

#include <string>

namespace platform {

// Takes an exclusive lock on path (created when missing; its folder must
// exist) and keeps it until this process ends. False when another process
// holds it or the file cannot be opened.
bool holdLockForProcessLife(const std::string& path);

}  // namespace platform
