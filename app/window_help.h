// The window's list of keys and of the debug console's commands, shown by
// F1 or '?'.
#pragma once

#include <string>
#include <vector>

// The box's lines; debugPort is the console's port number.
std::vector<std::string> windowHelpLines(int debugPort);
