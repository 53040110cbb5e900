// scripts/run.sh, the demo: a second one on the same port base refuses to
// start and leaves the first alone (the first demo is played by a process
// that holds the demo's lock, as the script and everything it starts do);
// the demo reaches its prompt every time, and ends what it started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testbed/processes.h"
#include "testbed/terminal_session.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::CollectedProcess;
using testing_support::TerminalSession;
using namespace std::chrono_literals;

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

#ifdef MARLQUIN_DEMO_BUILD_DIR
// True once nothing holds the demo's lock: the script, the simulator,
// marlquin-web and the bridge, which all inherit it, have ended.
bool demoEnded(int portBase) {
  return testing_support::waitUntil(
      [&] {
        CollectedProcess probe;
        int code = -1;
        return probe.start({"/usr/bin/flock", "-n", demoLock(portBase), "true"}) &&
               probe.child().waitExit(10000, &code) && code == 0;
      },
      20s);
}
#endif

// The demo once hung at its first run when it read its browser view's log
// before the log existed. Each run here starts without the logs, as on a
// fresh clone; all but the last end at the prompt with Ctrl+C, the last
// opens the window and ends it with Ctrl+X.
TEST(DemoScript, ReachesItsPromptTenTimesInTenAndEndsWhatItStarted) {
#ifndef MARLQUIN_DEMO_BUILD_DIR
  GTEST_SKIP() << "the demo runs this machine's own programs, not a cross-build's";
#else
  if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string build = MARLQUIN_DEMO_BUILD_DIR;
  const int base = testing_support::freePortBase();
  const std::string baseText = std::to_string(base);
  constexpr int RUNS = 10;
  for (int run = 1; run <= RUNS; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::filesystem::remove(build + "/sim-" + baseText + ".log");
    std::filesystem::remove(build + "/web-" + baseText + ".log");
    // A shell around the demo writes its exit code on the screen: tmux
    // does not always know it when the terminal closes first.
    TerminalSession terminal;
    ASSERT_TRUE(terminal.start({"/bin/bash", "-c", "\"$0\" \"$@\"; echo \"demo exit code $?\"",
                                std::string(MARLQUIN_SOURCE_DIR) + "/scripts/run.sh", "--port-base",
                                baseText, "--web-listen", "127.0.0.1:0"},
                               100, 60, {"MARLQUIN_BUILD_DIR=" + build}));
    // The first run may have a build to finish.
    ASSERT_TRUE(terminal.waitForText("Press Enter to open the window.", true, 0, 240s))
        << terminal.textWithHistory();
    const std::string intro = terminal.textWithHistory();
    // What it says to paste names this demo's port base, and no program
    // that is not installed.
    EXPECT_NE(intro.find("/?token="), std::string::npos) << intro;
    EXPECT_NE(intro.find("marlquin-client console --port-base " + baseText), std::string::npos)
        << intro;
    EXPECT_NE(intro.find("marlquin-client dump -o frame.png --port-base " + baseText),
              std::string::npos)
        << intro;
    EXPECT_EQ(intro.find("telnet"), std::string::npos) << intro;
    if (run < RUNS) {
      ASSERT_TRUE(terminal.sendKeys({"C-c"}));
      EXPECT_TRUE(terminal.waitForText("demo exit code 130", true, 0, 30s))
          << terminal.textWithHistory();
    } else {
      ASSERT_TRUE(terminal.sendKeys({"Enter"}));
      ASSERT_TRUE(terminal.waitForText("Osterlane Version 1.0", true, 0, 30s))
          << terminal.screenText();
      ASSERT_TRUE(terminal.sendKeys({"C-x"}));
      EXPECT_TRUE(terminal.waitForText("demo exit code 0", true, 0, 30s))
          << terminal.textWithHistory();
      EXPECT_NE(terminal.textWithHistory().find("the simulator and marlquin-web have ended"),
                std::string::npos)
          << terminal.textWithHistory();
    }
    EXPECT_TRUE(demoEnded(base)) << "something the demo started still runs";
  }
#endif
}

}  // namespace
