// The window's status line: whether the bridge runs, what holds the camera
// (line following, tracking, a frame dump), the drive and steering last
// written to the rover, how many of the five ports have a client, and the
// last error reported.
//
// Threads: rememberError is called by whichever thread reports an error;
// currentStatus reads shared atomics and the remembered error under its own
// lock, from any thread (the window's, in practice).
#pragma once

#include <string>

struct WindowStatus {
  bool bridgeRunning = false;
  bool lineFollowing = false;
  bool tracking = false;
  bool frameDump = false;
  int drive = 0;  // as last written to the rover
  int steering = 0;
  int portsWithClient = 0;  // of the five
  std::string lastError;    // empty: none since the program started
};

// The state of the bridge now.
WindowStatus currentStatus();

// Keeps text as the last error. Any thread.
void rememberError(const std::string& text);

// "Bridge running | Following | Drive 100, steer 4 | Clients 2 of 5 | Last
// error: none"; with nothing holding the camera, "Idle" in the second place.
std::string statusLineText(const WindowStatus& status);
