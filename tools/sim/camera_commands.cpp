/*
 * Turns command bytes into lines and lines into answers for a simulated camera, without any input
 * or output of its own. CommandLineReader::feed cuts the stream into lines; answerCommand splits a
 * line into a name and numbers, checks them, updates the caller's CameraSettings and builds the
 * reply. Those settings carry over from command to command, and their raw mode also decides
 * whether a reply contains an acknowledgement.
 */
#include "tools/sim/camera_commands.h"

#include <cctype>
#include <vector>

namespace sim {

namespace {

// Only the ACK_SUPPRESSED bit matters here: mode 3 (1 + 2) gives an empty string for success and
// failure alike, mode 1 gives the text.
std::string acknowledged(const CameraSettings& settings, bool ok) {
  if (settings.rawMode & ACK_SUPPRESSED) return "";
  return ok ? "ACK\r" : "NCK\r";
}

CameraAnswer failed(const CameraSettings& settings) {
  return {acknowledged(settings, false) + PROMPT_TEXT};
}
CameraAnswer done(const CameraSettings& settings, const std::string& value = "") {
  return {acknowledged(settings, true) + value + PROMPT_TEXT};
}

// Splits at blanks; false when an argument is not a decimal from 0 to 255.
bool splitCommand(std::string_view line, std::string* name, std::vector<int>* arguments) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  name->clear();
  arguments->clear();
  // A line of blanks counts as well formed; its empty name is later answered like a lone carriage
  // return.
  if (words.empty()) return true;
  for (const char c : words[0])
    name->push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  for (size_t i = 1; i < words.size(); ++i) {
    int value = 0;
    // Checked before the conversion, so value stays at 999 or below and cannot overflow. It also
    // refuses "0001", although its value would fit.
    if (words[i].size() > 3) return false;
    for (const char c : words[i]) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    arguments->push_back(value);
  }
  return true;
}

bool setRegisters(const std::vector<int>& arguments, CameraSettings* settings) {
  // Arguments are register and value pairs; an odd count is refused before any register is
  // written.
  if (arguments.size() % 2 != 0) return false;
  if (arguments.empty()) {
    // Without arguments only the three registers go back to their defaults; window, colour and
    // modes stay as they are.
    const CameraSettings defaults;
    settings->clockRegister = defaults.clockRegister;
    settings->colourModeRegister = defaults.colourModeRegister;
    settings->exposureRegister = defaults.exposureRegister;
    return true;
  }
  for (size_t i = 0; i < arguments.size(); i += 2) {
    const int value = arguments[i + 1];
    switch (arguments[i]) {
      case 17:
        settings->clockRegister = value;
        break;
      case 18:
        settings->colourModeRegister = value;
        break;
      case 19:
        settings->exposureRegister = value;
        break;
      default:
        break;  // other registers are taken and have no effect here
    }
  }
  return true;
}

bool setWindow(const std::vector<int>& arguments, CameraSettings* settings) {
  if (arguments.empty()) {
    settings->window = CameraWindow{};
    return true;
  }
  if (arguments.size() != 4) return false;
  // Checked as a local copy first, so a refused window leaves the old one in place. Equal corners
  // pass and give a window one pixel wide or high.
  const CameraWindow window{arguments[0], arguments[1], arguments[2], arguments[3]};
  if (window.x1 < 1 || window.y1 < 1 || window.x2 > CAMERA_COLUMNS || window.y2 > CAMERA_ROWS ||
      window.x1 > window.x2 || window.y1 > window.y2) {
    return false;
  }
  settings->window = window;
  return true;
}

}  // namespace

CameraAnswer answerCommand(std::string_view line, CameraSettings* settings) {
  std::string name;
  std::vector<int> arguments;
  if (!splitCommand(line, &name, &arguments)) return failed(*settings);
  const size_t count = arguments.size();
  if (name.empty()) return done(*settings);  // a lone carriage return
  if (name == "RM") {
    if (count != 1 || arguments[0] > 7) return failed(*settings);
    settings->rawMode = arguments[0];  // acknowledged in the new mode
    return done(*settings);
  }
  if (name == "GV") {
    if (count != 0) return failed(*settings);
    return done(*settings, std::string(CAMERA_VERSION) + "\r");
  }
  if (name == "RS") {
    if (count != 0) return failed(*settings);
    // Built before the reset, which would bring back the default raw mode: RS sent in mode 3 gets
    // no ACK, only the version and the prompt.
    const std::string ack = acknowledged(*settings, true);
    *settings = CameraSettings{};
    return {ack + CAMERA_VERSION + "\r" + PROMPT_TEXT};
  }
  if (name == "CR") {
    if (!setRegisters(arguments, settings)) return failed(*settings);
    return done(*settings);
  }
  if (name == "MM" || name == "NF" || name == "PM") {
    if (count != 1) return failed(*settings);
    // MM and PM look at the lowest bit, NF at the whole value: "MM 2" switches off, "NF 2"
    // switches on.
    const bool on = (arguments[0] & 1) != 0;
    if (name == "MM") settings->middleMass = on;
    if (name == "NF") settings->noiseFilter = arguments[0] != 0;
    if (name == "PM") settings->pollMode = on;
    return done(*settings);
  }
  if (name == "SW") {
    if (!setWindow(arguments, settings)) return failed(*settings);
    return done(*settings);
  }
  if (name == "TC") {
    if (count != 0 && count != 6) return failed(*settings);
    // With no arguments the loop does nothing, and tracking uses the colour range set before.
    for (size_t i = 0; i < count; ++i) settings->colour[i] = arguments[i];
    return {acknowledged(*settings, true),
            settings->pollMode ? CameraAction::trackOnce : CameraAction::trackStream};
  }
  if (name == "DF") {
    if (count != 0) return failed(*settings);
    return {acknowledged(*settings, true), CameraAction::frameDump};
  }
  return failed(*settings);
}

CameraAnswer answerTooLong(const CameraSettings& settings) { return failed(settings); }

bool CommandLineReader::feed(uint8_t byte, CommandLine* line) {
  if (byte == '\n') return false;
  if (byte == '\r') {
    line->text = std::move(text_);
    line->tooLong = tooLong_;
    // A moved-from string has no guaranteed content, so it is cleared before the next line is
    // collected.
    text_.clear();
    tooLong_ = false;
    return true;
  }
  if (text_.size() < COMMAND_LINE_LIMIT) {
    text_.push_back(static_cast<char>(byte));
  } else {
    // Further bytes are discarded up to the carriage return, so the tail of a long line is not
    // taken for a command.
    tooLong_ = true;
  }
  return false;
}

}  // namespace sim
