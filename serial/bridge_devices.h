// The two serial devices of the bridge, by the names that the device map and
// the --device option use, and the roles that the traces call them by.
#pragma once

#include <string>

constexpr const char* CAMERA_DEVICE = "COM4:";
constexpr const char* ROVER_DEVICE = "COM1:";

struct BridgeDevice {
  const char* name;  // "COM4:"
  const char* role;  // "Camera"
};
inline constexpr BridgeDevice BRIDGE_DEVICES[] = {{CAMERA_DEVICE, "Camera"},
                                                  {ROVER_DEVICE, "Rover"}};

// The role of a device name ("Camera" for COM4:), or the name itself for a
// device the bridge does not use (the tests open others).
inline std::string deviceRole(const std::string& name) {
  for (const BridgeDevice& device : BRIDGE_DEVICES) {
    if (name == device.name) return device.role;
  }
  return name;
}

// Whether the bridge uses a device of this name.
inline bool isBridgeDevice(const std::string& name) {
  for (const BridgeDevice& device : BRIDGE_DEVICES) {
    if (name == device.name) return true;
  }
  return false;
}

// "COM4: and COM1:", for messages that list the names.
inline std::string bridgeDeviceNames() {
  return std::string(CAMERA_DEVICE) + " and " + ROVER_DEVICE;
}
