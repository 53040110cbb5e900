// Device names to paths: "COMn:" is /dev/ttyS(n-1) unless the command line
// maps the name to another path.
#pragma once

#include <string>

namespace platform {

// Maps name (e.g. "COM4:") to path. Called at start-up, before any port opens.
void mapDevice(const std::string& name, const std::string& path);

// The path for a device name: a mapped path, else /dev/ttyS(n-1) for "COMn:",
// else the name itself. Thread-safe once start-up is over.
std::string devicePath(const std::string& name);

// For the usage text, in this system's device names: a mapping of the
// camera to another device ("COM4:=/dev/ttyUSB0") and the path an unmapped
// "COMn:" opens ("/dev/ttyS(n-1)").
const char* exampleDeviceMapping();
const char* defaultDevicePathForm();

}  // namespace platform
