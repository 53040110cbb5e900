#include "testbed/test_text.h"

#include "protocol/framing.h"
#include "testbed/loopback_client.h"

namespace testing_support {

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

std::string packetText(const RoverPacket& packet) {
  return std::string(packet.bytes.begin(), packet.bytes.end());
}

std::string roverPacketEvent(const RoverPacket& packet) {
  return "rover packet " + hex(packetText(packet)) + "\n";
}

std::string roverWriteTrace(const RoverPacket& packet) {
  std::string trace = "C2QT Really Sending ";
  for (uint8_t b : packet.bytes) trace += std::to_string(static_cast<int8_t>(b)) + " ";
  return trace;
}

std::string statusText(uint8_t code) {
  const auto message = statusMessage(code);
  return std::string(message.begin(), message.end());
}

std::string trackRequest(uint8_t pan, uint8_t tilt, const std::string& trackCommand) {
  return frameCommand(std::string("TR ") + static_cast<char>(pan) + static_cast<char>(tilt) +
                      trackCommand);
}

}  // namespace testing_support
