// The page's commands as bridge messages: a JSON body in, the payload of
// one framed message (or one console line) out, with every value checked
// first. Pure code, so a table of cases tests the checks.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct CommandCheck {
  bool ok = false;
  std::string error;  // one sentence for the page, when !ok
};

// The range the drive and steering values take on the page: signed bytes,
// without the one value (-128) whose opposite is no byte.
constexpr int DRIVE_LIMIT = 127, STEER_LIMIT = 127;

// {"value": -127..127}: "RM " and the drive packet (0 is the stop packet).
CommandCheck drivePayload(const nlohmann::json& body, std::string* payload);
// {"value": -127..127}: "RM " and the steering packet.
CommandCheck steerPayload(const nlohmann::json& body, std::string* payload);
// {"pan": 25..240, "tilt": 35..240}: "RM " and the servo packet, within the
// range that colour tracking keeps the servos in.
CommandCheck servoPayload(const nlohmann::json& body, std::string* payload);

struct TrackRequest {
  std::array<int, 6> bounds{};  // Rmin Rmax Gmin Gmax Bmin Bmax
  int pan = 0, tilt = 0;
  std::string cameraCommand;  // "TC 225 255 1 31 1 31"
  std::string payload;        // "TR ", pan, tilt, the command, CR
};
// {"r", "g", "b": 0..255, "tolerance": 0..255, "pan": 25..240,
//  "tilt": 35..240}: the colour's bounds, each value +- tolerance within
// 0..255, and the camera server's tracking request.
CommandCheck trackRequest(const nlohmann::json& body, TrackRequest* request);

// {"line": "..."}: one line for the debug console, without its line end:
// printable ASCII, at most what the console's 100-byte line buffer takes
// with the CR LF that is added. *line gets the line with CR LF.
CommandCheck consoleLine(const nlohmann::json& body, std::string* line);

// The JSON body of a request; a body that is no JSON object is an error
// that says so.
CommandCheck parseBody(const std::string& text, nlohmann::json* body);

// The rover message's bytes as they go into "RM ".
std::string roverMessage(const std::array<uint8_t, 9>& packet);
