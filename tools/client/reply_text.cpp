/*
 * Builds printable text from camera answer bytes and from millisecond durations; neither function
 * keeps state between calls.
 */
#include "tools/client/reply_text.h"

#include <cstdio>

std::string cameraAnswerText(const std::vector<uint8_t>& answer) {
  std::string text;
  for (uint8_t b : answer) {
    if (b == '\r') {
      text += '\n';
    } else if (b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7F)) {
      text += static_cast<char>(b);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      text += escaped;
    }
  }
  // An empty answer becomes a single line end; one ending in a carriage return gets no second one.
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

std::string timeText(int ms) {
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%d s", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
  }
  return text;
}
