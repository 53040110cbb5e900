// The commands that an operator gives the bridge by name: typed on the debug
// console, sent by the camera or rover client, or chosen in the window's
// menu. One table holds what each does and what it traces, for every place
// it can come from; where the places do different things under one name
// (the three ways to stop), each has a row of its own.
//
// The commands that carry an argument or a device command ("RC ", "RM ",
// "TR ") and the console's "EXIT" stay with their servers.
#pragma once

#include <string_view>

#include "state/work_queue.h"

// Where a command comes from.
enum class CommandSource { Console, CameraClient, RoverClient, Window };

// What a command past the bound of its device's queue traces.
constexpr const char* CAMERA_QUEUE_FULL = "Camera queue full: command refused\r\n";
constexpr const char* ROVER_QUEUE_FULL = "Rover queue full: command refused\r\n";

// What became of a command.
struct OperatorOutcome {
  bool known = false;  // the source has a command of that text
  // Why it was refused, as its trace line ("Line following refused: ...");
  // nullptr when it ran.
  const char* refusal = nullptr;
  explicit operator bool() const { return known; }
};

// Runs the command `text` as given from `source`: its trace, then what it
// does. A client's answers (the flush status, a refusal's time-out status)
// go on `answers`; the console and the window pass none. Unknown, with
// nothing traced or done, when the source has no command of that text.
OperatorOutcome runOperatorCommand(CommandSource source, std::string_view text,
                                   WorkQueue* answers = nullptr);
