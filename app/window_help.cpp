#include "app/window_help.h"

#include <utility>

namespace {

// One entry: the key or command, then what it does, in two columns.
std::string entry(const std::string& what, const std::string& meaning) {
  constexpr size_t COLUMN = 15;
  std::string line = "  " + what;
  line.resize(2 + COLUMN, ' ');
  return line + meaning;
}

}  // namespace

std::vector<std::string> windowHelpLines(int debugPort) {
  return {
      "The window",
      entry("Space", "STOP: the rover's stop packet; line following ends"),
      entry("F1, ?", "this list (Enter or Esc closes it)"),
      entry("Ctrl+S", "File, Start: bring the bridge up"),
      entry("Ctrl+X, Ctrl+C", "File, Exit: shut the bridge down and end"),
      entry("Ctrl+Q", "end at once, without the shutdown (the rover is stopped)"),
      entry("F10", "the menu: arrows move, Enter chooses, Esc closes"),
      entry("Mouse", "a click on File or Help opens it, on an item chooses it"),
      "The debug console, port " + std::to_string(debugPort) + ", one command a line",
      entry("RC command", "camera command (RC GV); the answer goes to the camera port"),
      entry("TR command", "tracking command; the records go to the tracking port"),
      entry("DF", "one frame to the frame-dump port"),
      entry("STOPDF", "end a frame dump     STOPTRACK  end colour tracking"),
      entry("FC, FM", "drop the camera's, the rover's unread bytes"),
      entry("RM text", "the bytes to the rover; the answer goes to the rover port"),
      entry("Follow", "start line following Stop  stop rover and line following"),
      entry("EXIT", "restart the bridge: every connection ends"),
  };
}
