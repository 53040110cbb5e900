#include "tools/client/progress_bar.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressBar, TimeAgainstTheWireWhileTheCameraSendsThenTheBytes) {
  struct Case {
    size_t received;
    double elapsed;
    const char* line;
  };
  const Case cases[] = {
      {0, 0.0, "frame [----------] camera sending   0.0 s of about 3.0 s"},
      {0, 1.5, "frame [#####-----] camera sending   1.5 s of about 3.0 s"},
      // A camera slower than the wire: the bar waits full, the time goes on.
      {0, 4.2, "frame [##########] camera sending   4.2 s of about 3.0 s"},
      {8600, 3.1, "frame [###-------]   8600/34400 bytes   3.1 s"},
      {34407, 3.3, "frame [##########]  34407/34400 bytes   3.3 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressLine(c.received, 34400, c.elapsed, 3.0, 10), c.line);
  }
}

}  // namespace
