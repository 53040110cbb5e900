// A recording as text, one line per message, for marlquin-client replay:
//
//   0.001234 /serial/to_camera 47 56 0D
//   0.020001 /trace "Sending command to camera\r\n"
//   3.104000 /camera/frame image 80x143 rgb8
//   3.500000 /rover/packet {"drive":0,"steering":-3,...}
//
// The time is seconds since the recording's first message.
#pragma once

#include <string>

#include "record/mcap_reader.h"

std::string messageLine(const mcap::Recording& recording, const mcap::ReadMessage& message,
                        uint64_t firstTime);
