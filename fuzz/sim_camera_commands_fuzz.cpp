// Fuzz target: the simulated camera's reading of command lines
// (CommandLineReader) and its answers (answerCommand).
//
// Input: any bytes as the camera's line delivers them.
//
// Properties checked:
// 1. Lines: each line is the bytes since the last carriage return without
//    its line feeds, its first 127 kept, and tooLong exactly when more came.
// 2. Answers: with ACK/NCK on, every answer starts with one of them; with
//    them off, neither; an answer without a following action ends with the
//    ':' prompt, one with an action does not; NCK leaves the settings as
//    they were; the settings always stay in range (raw mode 0..7, the
//    window inside the picture and not inverted, colour bounds 0..255).
// 3. Case: the same line in lower case gets the same answer and settings
//    (the camera reads command names in any case; digits have no case).
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/sim/camera_commands.h"

namespace {

using namespace sim;

bool sameSettings(const CameraSettings& a, const CameraSettings& b) {
  return a.rawMode == b.rawMode && a.middleMass == b.middleMass && a.noiseFilter == b.noiseFilter &&
         a.pollMode == b.pollMode && a.window.x1 == b.window.x1 && a.window.y1 == b.window.y1 &&
         a.window.x2 == b.window.x2 && a.window.y2 == b.window.y2 && a.colour == b.colour &&
         a.clockRegister == b.clockRegister && a.colourModeRegister == b.colourModeRegister &&
         a.exposureRegister == b.exposureRegister;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void checkSettings(const CameraSettings& s) {
  FUZZ_CHECK(s.rawMode >= 0 && s.rawMode <= 7);
  const CameraWindow& w = s.window;
  FUZZ_CHECK(1 <= w.x1 && w.x1 <= w.x2 && w.x2 <= CAMERA_COLUMNS);
  FUZZ_CHECK(1 <= w.y1 && w.y1 <= w.y2 && w.y2 <= CAMERA_ROWS);
  for (int bound : s.colour) FUZZ_CHECK(bound >= 0 && bound <= 255);
  for (int reg : {s.clockRegister, s.colourModeRegister, s.exposureRegister}) {
    FUZZ_CHECK(reg >= 0 && reg <= 255);
  }
}

// The command's name as the camera reads it.
std::string commandName(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  std::string name = line.substr(start, line.find_first_of(" \t", start) - start);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

void checkAnswer(const std::string& name, const CameraAnswer& answer, const CameraSettings& before,
                 const CameraSettings& after) {
  // RM answers once its new mode is in force; every other command (RS, which
  // resets the mode, too) in the mode it found.
  const int mode = name == "RM" ? after.rawMode : before.rawMode;
  const bool acknowledged = (mode & ACK_SUPPRESSED) == 0;
  const bool ack = startsWith(answer.reply, "ACK\r");
  const bool nck = startsWith(answer.reply, "NCK\r");
  if (acknowledged) {
    FUZZ_CHECK(ack || nck);
  } else {
    FUZZ_CHECK(!ack && !nck);
  }
  const bool prompted = !answer.reply.empty() && answer.reply.back() == CAMERA_PROMPT;
  FUZZ_CHECK(prompted == (answer.action == CameraAction::none));
  if (nck) FUZZ_CHECK(sameSettings(before, after));
  checkSettings(after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CommandLineReader reader;
  CameraSettings settings;
  std::string typed;  // since the last carriage return, line feeds left out
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    CommandLine line;
    const bool ended = reader.feed(b, &line);
    FUZZ_CHECK(ended == (b == '\r'));
    if (!ended) {
      if (b != '\n') typed.push_back(static_cast<char>(b));
      continue;
    }
    FUZZ_CHECK(line.text == typed.substr(0, COMMAND_LINE_LIMIT));
    FUZZ_CHECK(line.tooLong == (typed.size() > COMMAND_LINE_LIMIT));
    typed.clear();

    const CameraSettings before = settings;
    const CameraAnswer answer =
        line.tooLong ? answerTooLong(settings) : answerCommand(line.text, &settings);
    checkAnswer(line.tooLong ? "" : commandName(line.text), answer, before, settings);

    if (!line.tooLong) {
      std::string lower = line.text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      CameraSettings again = before;
      const CameraAnswer lowerAnswer = answerCommand(lower, &again);
      FUZZ_CHECK(lowerAnswer.reply == answer.reply && lowerAnswer.action == answer.action);
      FUZZ_CHECK(sameSettings(again, settings));
    }
  }
  return 0;
}
