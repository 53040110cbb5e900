#include "platform/device_map.h"

#include <cctype>
#include <map>

#include "platform/mutex.h"

namespace platform {

namespace {

Mutex mapLock;
std::map<std::string, std::string> mappedPaths GUARDED_BY(mapLock);

// "COMn:" with n >= 1 gives n; anything else 0.
int comNumber(const std::string& name) {
  if (name.size() < 5 || name.compare(0, 3, "COM") != 0 || name.back() != ':') return 0;
  int number = 0;
  for (size_t i = 3; i + 1 < name.size(); ++i) {
    // The size test comes before the multiplication, so number never exceeds 9999 * 10 + 9 =
    // 99999; a sixth digit after 99999 gives 0.
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || number > 9999) return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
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
    if (found != mappedPaths.end()) return found->second;
  }
  const int number = comNumber(name);
  if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
  return name;
}

// A USB serial adapter, the usual way to reach the camera.
const char* exampleDeviceMapping() { return "COM4:=/dev/ttyUSB0"; }

const char* defaultDevicePathForm() { return "/dev/ttyS(n-1)"; }

}  // namespace platform
