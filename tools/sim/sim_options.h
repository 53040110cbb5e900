// The command line of marlquin-sim.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct SimOptions {
  bool camera = true;
  bool rover = true;
  bool paced = true;
  bool silentCamera = false;
  bool silentRover = false;
  int frameDelayMs = -1;  // -1: the next frame of the camera's clock
  int frameColumns = 80, frameRows = 143;
  double lineColumn = -1;     // -1: a moving line
  int streamForMs = -1;       // a tracking stream's packets stop after this; -1: never
  std::string wireLogFolder;  // empty: no wire log
  std::string replayPath;     // empty: simulate; else play this recording's devices back
  // A serial port given for a device (one end of a null-modem pair); empty:
  // the device gets a pseudo-terminal of its own.
  std::string cameraPort, roverPort;
  bool help = false;
};

// Parses argv[1..]. False with *error naming the bad option or value.
bool parseSimOptions(const std::vector<std::string>& arguments, SimOptions* options,
                     std::string* error);

// The text of --help.
std::string simUsage();

}  // namespace sim
