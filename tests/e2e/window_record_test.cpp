// File, Record in the window (in tmux): a recording into a file named after
// the time, in the folder the program runs in, and the same item again
// ends it with its summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pty.h"
#include "platform/record_file.h"
#include "record/mcap_reader.h"
#include "testbed/processes.h"
#include "testbed/temp_folder.h"
#include "testbed/terminal_session.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::TerminalSession;
using testing_support::waitUntil;

std::vector<std::filesystem::path> recordings(const std::string& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("marlquin-", 0) == 0 && entry.path().extension() == ".mcap") {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(WindowRecord, RecordStartsAndEndsARecordingInTheCurrentFolder) {
  if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  platform::Pty camera, rover;
  ASSERT_TRUE(camera.open().ok && rover.open().ok);
  testing_support::TempFolder folder;
  const std::string bridge = testing_support::binDir() + "/marlquin --port-base " +
                             std::to_string(testing_support::freePortBase()) +
                             " --device COM4:=" + camera.slavePath() +
                             " --device COM1:=" + rover.slavePath();
  TerminalSession terminal;
  ASSERT_TRUE(terminal.start({"/bin/sh", "-c", "cd '" + folder.file("") + "' && exec " + bridge}));
  ASSERT_TRUE(terminal.waitForText("Osterlane Version 1.0")) << terminal.screenText();

  // File: Start, Follow, STOP, Record.
  ASSERT_TRUE(terminal.sendKeys({"F10", "Down", "Down", "Down"}));
  ASSERT_TRUE(terminal.waitForText("Record")) << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  ASSERT_TRUE(waitUntil([&] { return recordings(folder.file("")).size() == 1; }))
      << terminal.screenText();
  const std::string file = recordings(folder.file(""))[0].string();

  ASSERT_TRUE(terminal.sendKeys({"F10", "Down", "Down", "Down", "Enter"}));
  // Ended: the file has its footer and the closing magic.
  EXPECT_TRUE(waitUntil([&] {
    std::vector<uint8_t> bytes;
    int error = 0;
    mcap::Recording recording;
    return platform::readWholeFile(file, &bytes, &error) &&
           mcap::readRecording(bytes.data(), bytes.size(), &recording).ok && recording.complete;
  }));
  ASSERT_TRUE(terminal.sendKeys({"C-x"}));
  int code = -1;
  EXPECT_TRUE(terminal.waitForExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(recordings(folder.file("")).size(), 1u);
}

}  // namespace
