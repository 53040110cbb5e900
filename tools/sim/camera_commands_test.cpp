/*
 * Checks the simulated camera's command language at three levels. A table compares the exact reply
 * and follow-up action of single commands, each against fresh settings; a sequence of commands on
 * one CameraSettings shows what persists, what a refusal leaves alone and what RS restores; and
 * byte strings run through CommandLineReader show where lines end and how the length limit acts.
 */
#include "tools/sim/camera_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

// One table row. The reply is the complete immediate text, so a missing or extra prompt fails the
// row too.
struct CommandCase {
  int rawMode;  // the mode before the command
  const char* line;
  const char* reply;
  CameraAction action;
};

class CameraCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CameraCommandTable, AnswersInTheCamerasOwnStyle) {
  const CommandCase& c = GetParam();
  // Each row gets its own settings with just the raw mode changed, so rows do not depend on their
  // order.
  CameraSettings settings;
  settings.rawMode = c.rawMode;
  const CameraAnswer answer = answerCommand(c.line, &settings);
  EXPECT_EQ(answer.reply, c.reply) << c.line;
  EXPECT_EQ(answer.action, c.action) << c.line;
}

// Rows that start a stream or dump expect no ':' in the reply, since the prompt comes later; in
// mode 3 their reply is therefore empty. The refused arguments fail at different checks: "256" has
// three digits but exceeds 255, "-1" and "1x" contain a character that is not a digit, and "SW 10
// 1 5 40" has its left edge (10) beyond its right edge (5).
INSTANTIATE_TEST_SUITE_P(
    Commands, CameraCommandTable,
    ::testing::Values(CommandCase{1, "", "ACK\r:", CameraAction::none},  // lone carriage return
                      CommandCase{1, "GV", "ACK\rSIMCAM v1.12\r:", CameraAction::none},
                      CommandCase{1, "gv", "ACK\rSIMCAM v1.12\r:", CameraAction::none},
                      CommandCase{1, "RS", "ACK\rSIMCAM v1.12\r:", CameraAction::none},
                      CommandCase{1, "rm 1", "ACK\r:", CameraAction::none},
                      CommandCase{1, "RM 3", ":",
                                  CameraAction::none},  // acknowledged in the new mode
                      CommandCase{3, "RM 1", "ACK\r:", CameraAction::none},
                      CommandCase{3, "XX", ":", CameraAction::none},  // NCK suppressed too
                      CommandCase{1, "RM 8", "NCK\r:", CameraAction::none},
                      CommandCase{1, "RM", "NCK\r:", CameraAction::none},
                      CommandCase{1, "CR 18 40 17 2 19 33", "ACK\r:", CameraAction::none},
                      CommandCase{1, "CR", "ACK\r:", CameraAction::none},
                      CommandCase{1, "CR 18", "NCK\r:", CameraAction::none},
                      CommandCase{1, "mm 0", "ACK\r:", CameraAction::none},
                      CommandCase{1, "nf 1", "ACK\r:", CameraAction::none},
                      CommandCase{1, "sw 1 1 80 40", "ACK\r:", CameraAction::none},
                      CommandCase{1, "SW", "ACK\r:", CameraAction::none},
                      CommandCase{1, "SW 1 1 81 40", "NCK\r:", CameraAction::none},
                      CommandCase{1, "SW 10 1 5 40", "NCK\r:", CameraAction::none},
                      CommandCase{1, "SW 1 1 80", "NCK\r:", CameraAction::none},
                      CommandCase{1, "pm 0", "ACK\r:", CameraAction::none},
                      CommandCase{1, "tc 0 255 150 255 0 255", "ACK\r", CameraAction::trackStream},
                      CommandCase{1, "TC", "ACK\r", CameraAction::trackStream},
                      CommandCase{3, "TC", "", CameraAction::trackStream},
                      CommandCase{1, "TC 1 2 3", "NCK\r:", CameraAction::none},
                      CommandCase{1, "TC 0 256 0 255 0 255", "NCK\r:", CameraAction::none},
                      CommandCase{1, "DF", "ACK\r", CameraAction::frameDump},
                      CommandCase{3, "df", "", CameraAction::frameDump},
                      CommandCase{1, "DF 1", "NCK\r:", CameraAction::none},
                      CommandCase{1, "GV x", "NCK\r:", CameraAction::none},
                      CommandCase{1, "MM -1", "NCK\r:", CameraAction::none},
                      CommandCase{1, "MM 1x", "NCK\r:", CameraAction::none},
                      CommandCase{1, "ZZ 1", "NCK\r:", CameraAction::none},
                      CommandCase{1, "G", "NCK\r:", CameraAction::none},
                      CommandCase{1, "  GV  ", "ACK\rSIMCAM v1.12\r:", CameraAction::none}));

TEST(CameraCommands, SettingsFollowTheCommands) {
  CameraSettings settings;
  EXPECT_EQ(settings.rawMode, RAW_OUTPUT);  // starts raw, so tracking works without a set-up
  answerCommand("MM 0", &settings);
  answerCommand("SW 1 1 80 40", &settings);
  answerCommand("CR 17 4", &settings);
  answerCommand("PM 1", &settings);
  answerCommand("TC 1 2 3 4 5 6", &settings);
  EXPECT_FALSE(settings.middleMass);
  EXPECT_EQ(settings.window.y2, 40);
  EXPECT_EQ(settings.clockRegister, 4);
  EXPECT_TRUE(settings.pollMode);
  EXPECT_EQ(settings.colour, (std::array<int, 6>{1, 2, 3, 4, 5, 6}));
  // Poll mode was switched on above, so the same command that would start a stream now asks for a
  // single packet.
  EXPECT_EQ(answerCommand("TC", &settings).action, CameraAction::trackOnce);

  // A refused command changes nothing.
  answerCommand("SW 0 0 80 40", &settings);
  // The refused corners were 0, so an x1 of 1 shows that the earlier window survived.
  EXPECT_EQ(settings.window.x1, 1);

  // Leaves the default raw mode first; otherwise the rawMode check after RS would pass even if RS
  // did not restore it.
  answerCommand("RM 0", &settings);
  answerCommand("RS", &settings);
  EXPECT_TRUE(settings.middleMass);
  EXPECT_EQ(settings.window.y2, CAMERA_ROWS);
  EXPECT_EQ(settings.rawMode, RAW_OUTPUT);
  EXPECT_FALSE(settings.pollMode);
}

// Returns completed lines only: bytes after the last carriage return stay in the local reader and
// are lost with it.
std::vector<CommandLine> readLines(const std::string& bytes) {
  CommandLineReader reader;
  std::vector<CommandLine> lines;
  CommandLine line;
  for (const char c : bytes) {
    if (reader.feed(static_cast<uint8_t>(c), &line)) lines.push_back(line);
  }
  return lines;
}

TEST(CommandLineReader, SplitsAtCarriageReturnsAndIgnoresLineFeeds) {
  // The first carriage return ends "GV" and the line feed after it is skipped. The next two
  // carriage returns each end an empty line, the fourth ends "rm 1", and "partial" is never
  // completed, which leaves four lines.
  const auto lines = readLines("GV\r\n\r\rrm 1\rpartial");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "GV");
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].text, "rm 1");
}

TEST(CommandLineReader, LineOver127BytesIsRefusedAndTheNextLineWorks) {
  const std::string exact(COMMAND_LINE_LIMIT, 'a');
  // The first line has exactly 127 bytes and fits. In the second, "b" is byte 128: it sets the
  // flag and is not stored, so the text still equals exact. "GV" then shows that the flag and text
  // start afresh.
  const auto lines = readLines(exact + "\r" + exact + "b\rGV\r");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FALSE(lines[0].tooLong);
  EXPECT_EQ(lines[0].text, exact);
  EXPECT_TRUE(lines[1].tooLong);
  EXPECT_EQ(lines[1].text, exact);
  EXPECT_FALSE(lines[2].tooLong);
  EXPECT_EQ(lines[2].text, "GV");

  CameraSettings settings;
  EXPECT_EQ(answerTooLong(settings).reply, "NCK\r:");
  // Mode 3 includes the ACK_SUPPRESSED bit, so the NCK disappears and the prompt alone remains.
  settings.rawMode = 3;
  EXPECT_EQ(answerTooLong(settings).reply, ":");
}

}  // namespace
}  // namespace sim
