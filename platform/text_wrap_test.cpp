/*
 * Runs wrapLine over a table of lines and widths and compares the rows it returns, naming the
 * failing line.
 */
#include "platform/text_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WrapLine, BreaksAtBlanksAndCutsOnlyWordsLongerThanARow) {
  struct Case {
    std::string line;
    int width;
    std::vector<std::string> rows;
  };
  // At width 24 the first break is the blank at index 23; at width 12 the long word is cut twice
  // before a blank is in reach.
  const std::vector<Case> cases = {
      {"Unable to open the port", 80, {"Unable to open the port"}},
      {"", 10, {""}},
      {"exactly ten", 11, {"exactly ten"}},
      {"Unable to open the port COM4: (/dev/ttyS3): Permission denied",
       24,
       {"Unable to open the port", "COM4: (/dev/ttyS3):", "Permission denied"}},
      {"(/dev/serial/by-id/usb-adapter): gone",
       12,
       {"(/dev/serial", "/by-id/usb-a", "dapter):", "gone"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::wrapLine(c.line, c.width), c.rows) << c.line;
}

}  // namespace
