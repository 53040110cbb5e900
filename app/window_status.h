// The window's status line: whether the bridge runs, whether line following
// steers the rover, how many of the five ports have a client, and the last
// error reported.
//
// Threads: rememberError is called by whichever thread reports an error;
// currentStatus reads shared atomics and the remembered error under its own
// lock, from any thread (the window's, in practice).
#pragma once

#include <string>

struct WindowStatus {
  bool bridgeRunning = false;
  bool lineFollowing = false;
  int portsWithClient = 0;  // of the five
  std::string lastError;    // empty: none since the program started
};

// The state of the bridge now.
WindowStatus currentStatus();

// Keeps text as the last error. Any thread.
void rememberError(const std::string& text);

// "Bridge running | Line following off | Clients 2 of 5 | Last error: none"
std::string statusLineText(const WindowStatus& status);
