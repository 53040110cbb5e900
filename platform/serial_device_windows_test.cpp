#include "platform/serial_device.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Windows' numbers are not errno's: 5 is a port that another program holds,
// while 13 and 1 (EACCES and EPERM on Linux) are other failures, with no
// word about a user group.
TEST(SerialErrorHint, OnlyAPortHeldElsewhereGetsAHint) {
  struct Case {
    DWORD error;
    const char* hint;
  };
  const std::vector<Case> cases = {
      {ERROR_ACCESS_DENIED, "(is another program using the port?)"},
      {ERROR_FILE_NOT_FOUND, ""},
      {ERROR_INVALID_DATA, ""},
      {ERROR_INVALID_FUNCTION, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::serialErrorHint(static_cast<int>(c.error)), c.hint) << c.error;
  }
}

}  // namespace
