// Turning what the bridge sends into text for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A camera answer as text: each carriage return becomes a line end, other
// bytes outside printable ASCII are written as \xNN, and the text ends in
// a line end.
std::string cameraAnswerText(const std::vector<uint8_t>& answer);

// A duration for messages: "5 s", "0.25 s".
std::string timeText(int ms);
