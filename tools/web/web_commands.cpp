#include "tools/web/web_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "protocol/rover_packet.h"
#include "protocol/servo_step.h"

namespace {

// The console keeps 100 bytes of a line, its CR LF included.
constexpr size_t MAX_CONSOLE_LINE = 98;

CommandCheck failed(std::string error) { return CommandCheck{false, std::move(error)}; }

// body[name] as a whole number within low..high.
CommandCheck integerIn(const nlohmann::json& body, const char* name, int low, int high, int* out) {
  const auto found = body.find(name);
  if (found == body.end()) return failed(std::string("\"") + name + "\" is missing");
  const std::string range = std::string("\"") + name + "\" must be from " + std::to_string(low) +
                            " to " + std::to_string(high) + ", not ";
  if (found->is_number_float()) {
    // A whole number too long for 64 bits arrives as a floating one.
    const double value = found->get<double>();
    if (std::isfinite(value) && std::floor(value) == value && (value < low || value > high)) {
      return failed(range + found->dump());
    }
  }
  if (!found->is_number_integer()) {
    return failed(std::string("\"") + name + "\" must be a whole number");
  }
  // The JSON reader keeps a number that is not negative as unsigned, and one
  // above the largest signed one only so: read as signed it would wrap
  // (2^64 - 1 would be taken for -1). Compared as unsigned, the lower bound
  // still holds: a body's "pan": 0 is refused.
  bool inRange = false;
  if (found->is_number_unsigned()) {
    const auto value = found->get<uint64_t>();
    inRange = high >= 0 && value <= static_cast<uint64_t>(high) &&
              (low <= 0 || value >= static_cast<uint64_t>(low));
  } else {
    const auto value = found->get<int64_t>();
    inRange = value >= low && value <= high;
  }
  if (!inRange) return failed(range + found->dump());
  *out = found->get<int>();
  return CommandCheck{true, ""};
}

}  // namespace

// The string is built from the iterator pair because most packets hold zero bytes, and a C string
// would end at the first one. The result has 3 + 9 = 12 bytes.
std::string roverMessage(const std::array<uint8_t, 9>& packet) {
  return "RM " + std::string(packet.begin(), packet.end());
}

CommandCheck drivePayload(const nlohmann::json& body, std::string* payload) {
  int value = 0;
  auto check = integerIn(body, "value", -DRIVE_LIMIT, DRIVE_LIMIT, &value);
  // Written on success only, so after a refusal the caller's string is as it was.
  if (check.ok) *payload = roverMessage(makeDrivePacket(value).bytes);
  return check;
}

CommandCheck steerPayload(const nlohmann::json& body, std::string* payload) {
  int value = 0;
  auto check = integerIn(body, "value", -STEER_LIMIT, STEER_LIMIT, &value);
  if (check.ok) *payload = roverMessage(makeSteerPacket(value).bytes);
  return check;
}

CommandCheck servoPayload(const nlohmann::json& body, std::string* payload) {
  int pan = 0, tilt = 0;
  auto check = integerIn(body, "pan", PAN_MIN, PAN_MAX, &pan);
  // Tilt is looked at only once pan has passed, so the error names the first field that is wrong.
  if (check.ok) check = integerIn(body, "tilt", TILT_MIN, TILT_MAX, &tilt);
  if (check.ok) *payload = roverMessage(makeRoverValues(0, 0, 0, pan, tilt).bytes);
  return check;
}

// On a refusal *request may be half filled: a good pan with a bad tilt leaves the new pan in it.
// Use it only when the check is ok.
CommandCheck trackRequest(const nlohmann::json& body, TrackRequest* request) {
  int colour[3] = {0, 0, 0}, tolerance = 0;
  const char* names[3] = {"r", "g", "b"};
  for (int i = 0; i < 3; ++i) {
    auto check = integerIn(body, names[i], 0, 255, &colour[i]);
    if (!check.ok) return check;
  }
  auto check = integerIn(body, "tolerance", 0, 255, &tolerance);
  if (check.ok) check = integerIn(body, "pan", PAN_MIN, PAN_MAX, &request->pan);
  if (check.ok) check = integerIn(body, "tilt", TILT_MIN, TILT_MAX, &request->tilt);
  if (!check.ok) return check;
  // Assigned, not appended, so a request that is used again starts a fresh command.
  request->cameraCommand = "TC";
  for (int i = 0; i < 3; ++i) {
    // Colour i fills the pair at i * 2 and i * 2 + 1. Red 240 with tolerance 30 gives 210 and, cut
    // from 270, 255.
    request->bounds[i * 2] = std::max(0, colour[i] - tolerance);
    request->bounds[i * 2 + 1] = std::min(255, colour[i] + tolerance);
  }
  for (int bound : request->bounds) request->cameraCommand += " " + std::to_string(bound);
  // Pan and tilt lie within 25..240: never a zero byte, which would end the
  // camera command's text at the bridge.
  request->payload = "TR ";
  // One raw byte for each angle, not digits: pan 145 goes out as 0x91.
  request->payload += static_cast<char>(request->pan);
  request->payload += static_cast<char>(request->tilt);
  request->payload += request->cameraCommand + "\r";
  return check;
}

CommandCheck consoleLine(const nlohmann::json& body, std::string* line) {
  const auto found = body.find("line");
  if (found == body.end() || !found->is_string()) return failed("\"line\" must be a string");
  const std::string text = found->get<std::string>();
  if (text.size() > MAX_CONSOLE_LINE) {
    return failed("the console takes lines of at most " + std::to_string(MAX_CONSOLE_LINE) +
                  " characters; this one has " + std::to_string(text.size()));
  }
  // A line end inside the text would make two console lines out of one, so control characters are
  // refused along with all bytes above 0x7E.
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) {
      return failed("a console line holds printable ASCII characters only");
    }
  }
  *line = text + "\r\n";
  return CommandCheck{true, ""};
}

// Parsing runs with exceptions off: malformed text leaves a discarded value in *body, which the
// first test below catches. *body is overwritten even when the answer is an error.
CommandCheck parseBody(const std::string& text, nlohmann::json* body) {
  *body = nlohmann::json::parse(text, nullptr, false);
  if (body->is_discarded()) return failed("the request body is not JSON");
  if (!body->is_object()) return failed("the request body must be a JSON object");
  return CommandCheck{true, ""};
}
