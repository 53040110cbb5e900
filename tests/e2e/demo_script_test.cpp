// scripts/run.sh, the demo: a second one on the same port base refuses to
// start and leaves the first alone. The first demo is played by a process
// that holds the demo's lock, as the script and everything it starts do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/processes.h"

namespace {

using testing_support::CollectedProcess;

std::string demoLock(int portBase) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/marlquin-demo-" + std::to_string(portBase) +
         ".lock";
}

TEST(DemoScript, ASecondDemoOnTheSamePortBaseSaysSoAndLeavesTheFirstAlone) {
  const int base = testing_support::freePortBase();
  CollectedProcess first;
  // One process of our own holds the lock (sleep inherits the locked
  // descriptor and keeps the pid), so that its end lets the lock go.
  ASSERT_TRUE(
      first.start({"/bin/bash", "-c", "exec 9<>\"$0\" && flock 9 && echo held && exec sleep 120",
                   demoLock(base)}));
  ASSERT_TRUE(first.waitForOutput("held\n")) << first.stderrText();

  CollectedProcess second;
  ASSERT_TRUE(second.start({"/bin/bash", std::string(MARLQUIN_SOURCE_DIR) + "/scripts/run.sh",
                            "--port-base", std::to_string(base)}));
  int code = -1;
  ASSERT_TRUE(second.child().waitExit(30000, &code)) << second.stderrText();
  EXPECT_EQ(code, 0) << second.stderrText();
  EXPECT_TRUE(second.waitForError("The Marlquin demo is already running on port base " +
                                  std::to_string(base)))
      << second.stderrText();
  // It built nothing and started nothing: the first demo's simulator and
  // log stay as they are.
  EXPECT_EQ(second.stdoutText().find("Building"), std::string::npos) << second.stdoutText();
  EXPECT_TRUE(first.child().running());
  first.terminate();
}

TEST(DemoScript, APortBaseThatIsNoNumberIsRefused) {
  CollectedProcess run;
  ASSERT_TRUE(run.start(
      {"/bin/bash", std::string(MARLQUIN_SOURCE_DIR) + "/scripts/run.sh", "--port-base", "../x"}));
  int code = -1;
  ASSERT_TRUE(run.child().waitExit(30000, &code));
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(run.waitForError("--port-base needs a number")) << run.stderrText();
}

}  // namespace
