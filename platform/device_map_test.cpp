#include "platform/device_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeviceMap, ComNamesMapToSerialPortsUnlessMappedElsewhere) {
  struct Case {
    const char* name;
    const char* path;
  };
  // Names that no other test of this process maps (the bridge's own COM1:
  // and COM4: are mapped to pseudo-terminals by the bridge tests).
  const std::vector<Case> defaults = {
      {"COM5:", "/dev/ttyS4"},  {"COM7:", "/dev/ttyS6"},
      {"COM10:", "/dev/ttyS9"}, {"COM0:", "COM0:"},
      {"COM:", "COM:"},         {"COM1", "COM1"},
      {"COMX:", "COMX:"},       {"/dev/ttyUSB0", "/dev/ttyUSB0"},
  };
  for (const Case& c : defaults) EXPECT_EQ(platform::devicePath(c.name), c.path) << c.name;

  platform::mapDevice("COM2:", "/dev/pts/7");
  EXPECT_EQ(platform::devicePath("COM2:"), "/dev/pts/7");
  platform::mapDevice("COM2:", "/dev/pts/8");  // the later mapping counts
  EXPECT_EQ(platform::devicePath("COM2:"), "/dev/pts/8");
  EXPECT_EQ(platform::devicePath("COM3:"), "/dev/ttyS2") << "other names keep their default";
}

}  // namespace
