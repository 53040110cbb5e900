#include "platform/device_map.h"

#include <cctype>
#include <map>

#include "platform/mutex.h"

namespace platform {

namespace {

Mutex mapLock;
std::map<std::string, std::string> mappedPaths GUARDED_BY(mapLock);

// "COMn:" and "COMn" (n >= 1) name a port of Windows: \\.\COMn, the one
// form that also reaches COM10 and above. Anything else is used as it is.
std::string portPath(const std::string& name) {
  std::string bare = name;
  if (!bare.empty() && bare.back() == ':') bare.pop_back();
  if (bare.size() < 4 || bare.compare(0, 3, "COM") != 0) return name;
  for (size_t i = 3; i < bare.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(bare[i]))) return name;
  }
  if (bare[3] == '0') return name;
  return "\\\\.\\" + bare;
}

}  // namespace

void mapDevice(const std::string& name, const std::string& path) {
  MutexLock lock(mapLock);
  mappedPaths[name] = path;
}

std::string devicePath(const std::string& name) {
  {
    MutexLock lock(mapLock);
    auto found = mappedPaths.find(name);
    if (found != mappedPaths.end()) return portPath(found->second);
  }
  return portPath(name);
}

// A USB serial adapter that came up as another port.
const char* exampleDeviceMapping() { return "COM4:=COM7"; }

const char* defaultDevicePathForm() { return "\\\\.\\COMn"; }

}  // namespace platform
