/*
 * Checks in one sequence that errors go to standard error, then only to an installed sink, then to
 * standard error again.
 */
#include "platform/error_box.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string recorded;

TEST(ErrorBox, HeadlessPrintsOneLineAndAnInstalledSinkTakesItsPlace) {
  ::testing::internal::CaptureStderr();
  platform::reportError("Unable to open the port");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Unable to open the port\n");

  // A sink is a plain function pointer, so the lambda can capture nothing and records into a
  // namespace-scope string.
  platform::setErrorSink([](const std::string& text) { recorded += text; });
  ::testing::internal::CaptureStderr();
  platform::reportError("Binding socket failed. Error: 98");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(recorded, "Binding socket failed. Error: 98");

  platform::setErrorSink(nullptr);
  ::testing::internal::CaptureStderr();
  platform::reportError("again");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: again\n");
}

}  // namespace
