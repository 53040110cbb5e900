#include "app/window_help.h"

std::vector<std::string> windowHelpLines(int debugPort) {
  return {
      "Keys",
      "  Space         STOP: the rover's stop packet; line following ends",
      "  F1, ?         this list (Enter or Esc closes it)",
      "  Ctrl+S        File, Start: bring the bridge up",
      "  Ctrl+X, Ctrl+C  File, Exit: shut the bridge down and end",
      "  Ctrl+Q        end at once, without the shutdown (the rover is stopped)",
      "  F10           the menu: arrows move, Enter chooses, Esc closes",
      "  Mouse         a click on File or Help opens it, on an item chooses it",
      "Debug console, port " + std::to_string(debugPort) + ", one command a line:",
      "  RC command    camera command (RC GV); the answer goes to the camera port",
      "  TR command    a tracking command; records go to the tracking port",
      "  DF            one frame to the frame-dump port",
      "  STOPDF        end a frame dump      STOPTRACK  end colour tracking",
      "  FC, FM        drop the camera's, the rover's unread bytes",
      "  RM text       the bytes to the rover; the answer goes to the rover port",
      "  Follow        start line following  Stop  stop rover and line following",
      "  EXIT          restart the bridge: every connection ends",
  };
}
