#include "tools/web/rover_activity.h"

#include <cstdlib>
#include <vector>

#include "protocol/rover_packet.h"

namespace {

// Longer trace lines (camera answers) are cut: what is looked for starts them.
constexpr size_t MAX_LINE = 512;
constexpr char PACKET_TRACE[] = "C2QT Really Sending ";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The bytes of a "C2QT Really Sending" line, written as signed decimals;
// false when they are no rover packet.
bool tracedPacket(const std::string& line, RoverCommand* command) {
  std::vector<uint8_t> bytes;
  const char* at = line.c_str() + sizeof PACKET_TRACE - 1;
  for (;;) {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    if (end == at || value < -128 || value > 255) break;
    bytes.push_back(static_cast<uint8_t>(value));
    at = end;
  }
  return bytes.size() == ROVER_PACKET_SIZE && parseRoverPacket(bytes.data(), command);
}

}  // namespace

void RoverActivityReader::reset() {
  activity_ = RoverActivity();
  line_.clear();
}

bool RoverActivityReader::feed(const uint8_t* bytes, size_t n) {
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\n') {
      changed = takeLine(line_) || changed;
      line_.clear();
    } else if (c != '\r' && line_.size() < MAX_LINE) {
      line_ += c;
    }
  }
  return changed;
}

bool RoverActivityReader::takeLine(const std::string& line) {
  const RoverActivity before = activity_;
  struct Switch {
    const char* line;
    bool RoverActivity::*flag;
    bool on;
  };
  static const Switch SWITCHES[] = {
      {"Line following on", &RoverActivity::following, true},
      {"Line following off", &RoverActivity::following, false},
      {"Tracking on", &RoverActivity::tracking, true},
      {"Tracking off", &RoverActivity::tracking, false},
      {"Frame dump on", &RoverActivity::dumping, true},
      {"Frame dump off", &RoverActivity::dumping, false},
  };
  for (const Switch& s : SWITCHES) {
    if (line == s.line) activity_.*s.flag = s.on;
  }
  if (startsWith(line, "Line following refused") || startsWith(line, "Line following stopped") ||
      startsWith(line, "Drive stopped")) {
    activity_.refusal = line;
  }
  RoverCommand command{};
  if (startsWith(line, PACKET_TRACE) && tracedPacket(line, &command)) {
    // The stop packet marks the drive and carries zero.
    if (command.mask & MASK_DRIVE) {
      activity_.drive = static_cast<int8_t>(command.drive);
      activity_.known = true;
    }
    if (command.mask & MASK_STEERING) activity_.steer = static_cast<int8_t>(command.steering);
  }
  return activity_.following != before.following || activity_.tracking != before.tracking ||
         activity_.dumping != before.dumping || activity_.drive != before.drive ||
         activity_.steer != before.steer || activity_.refusal != before.refusal ||
         activity_.known != before.known;
}

std::vector<std::string> activityStrip(const RoverActivity& activity, bool latched,
                                       bool webTracking, bool webDumping) {
  std::vector<std::string> strip;
  if (latched) strip.push_back("STOP latched");
  if (activity.following) strip.push_back("Following");
  if (activity.drive != 0 || activity.steer != 0) {
    strip.push_back("Drive " + std::to_string(activity.drive) + ", steer " +
                    std::to_string(activity.steer));
  }
  if (activity.tracking || webTracking) strip.push_back("Tracking");
  if (activity.dumping || webDumping) strip.push_back("Frame dump");
  if (strip.empty()) strip.push_back("Standing still");
  return strip;
}
