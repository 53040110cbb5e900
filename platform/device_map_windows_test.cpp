#include "platform/device_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeviceMap, ComNamesAreWindowsPortsUnlessMappedElsewhere) {
  struct Case {
    const char* name;
    const char* path;
  };
  // \\.\COMn is the one form that also opens COM10 and above.
  const std::vector<Case> defaults = {
      {"COM5:", "\\\\.\\COM5"},
      {"COM7", "\\\\.\\COM7"},
      {"COM10:", "\\\\.\\COM10"},
      {"COM0:", "COM0:"},
      {"COM:", "COM:"},
      {"COMX:", "COMX:"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},
  };
  for (const Case& c : defaults) EXPECT_EQ(platform::devicePath(c.name), c.path) << c.name;

  platform::mapDevice("COM2:", "COM7");  // --device COM2:=COM7
  EXPECT_EQ(platform::devicePath("COM2:"), "\\\\.\\COM7");
  platform::mapDevice("COM2:", "COM12:");  // the later mapping counts, with or without ':'
  EXPECT_EQ(platform::devicePath("COM2:"), "\\\\.\\COM12");
  platform::mapDevice("COM6:", "\\\\.\\CNCA0");  // a device path is used as it is
  EXPECT_EQ(platform::devicePath("COM6:"), "\\\\.\\CNCA0");
  EXPECT_EQ(platform::devicePath("COM3:"), "\\\\.\\COM3") << "other names keep their default";
}

}  // namespace
