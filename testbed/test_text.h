// Small texts the tests compare: bytes as the clients and the simulator
// show them, and counts of a piece in a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/rover_packet.h"

namespace testing_support {

// How many times needle occurs in text (overlapping occurrences count).
size_t countOf(const std::string& text, const std::string& needle);

// The packet's nine bytes as a string.
std::string packetText(const RoverPacket& packet);

// The simulator's event line for a good packet it received:
// "rover packet FF 64 00 ... FF\n".
std::string roverPacketEvent(const RoverPacket& packet);

// The bridge's trace of the packet's write to the rover, up to its bytes:
// "C2QT Really Sending -1 0 0 0 100 120 24 -12 -1 ".
std::string roverWriteTrace(const RoverPacket& packet);

// The framed status message with code, as a client receives it.
std::string statusText(uint8_t code);

// A client's framed "TR " message: the servo preset, then the camera's
// tracking command (with its carriage return).
std::string trackRequest(uint8_t pan, uint8_t tilt, const std::string& trackCommand);

}  // namespace testing_support
