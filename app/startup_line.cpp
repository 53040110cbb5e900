#include "app/startup_line.h"

#include "platform/device_map.h"
#include "serial/bridge_devices.h"
#include "state/build_profile.h"

namespace {

// The five ports in the order of their offsets from the base.
constexpr const char* PORT_ROLES[] = {"debug console", "camera", "rover", "frame dump", "tracking"};

std::string listenText(const std::string& address) {
  if (address.empty()) return "every local address";
  // Must come before the colon test, which would otherwise turn "::" into "[::]". An address such
  // as "::1" goes on to become "[::1]".
  if (address == "::") return "every local address, IPv6 and IPv4";
  if (address.find(':') != std::string::npos) return "[" + address + "]";
  return address;
}

std::string lowerRole(std::string role) {
  for (char& c : role) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return role;
}

}  // namespace

std::string startupLine(const Options& options) {
  std::string line = std::string("Marlquin 1.0 (") + buildProfile().buildName + " build): ";
  bool first = true;
  for (const BridgeDevice& device : BRIDGE_DEVICES) {
    if (!first) line += ", ";
    first = false;
    line += lowerRole(device.role) + " " + device.name + " " + platform::devicePath(device.name);
  }
  line += "; ports";
  for (int offset = 0; offset < 5; ++offset) {
    line += (offset == 0 ? " " : ", ") + std::to_string(options.portBase + offset) + " " +
            PORT_ROLES[offset];
  }
  line += "; on " + listenText(options.bindAddress);
  if (options.driveTimeoutMs > 0) {
    line += "; drive time-out " + std::to_string(options.driveTimeoutMs) + " ms";
  }
  return line;
}
