#include "tools/client/reply_text.h"

#include <cstdio>

#include "protocol/hex_bytes.h"

std::string cameraAnswerText(const std::vector<uint8_t>& answer) {
  std::string text =
      escapedText(std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()),
                  {.keepsLineBreaks = true, .carriageReturn = Escaping::CarriageReturn::LineEnd});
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
