/*
 * Turns tracking records, trace bytes and error sentences into what the page reads, and supplies
 * the clock value that stamps them. The functions share no state.
 */
#include "tools/web/web_json.h"

#include <chrono>
#include <cstdio>

nlohmann::json recordJson(const TrackingRecordFields& record, double timeMs) {
  return nlohmann::json{{"pan", record.pan},       {"tilt", record.tilt},
                        {"mx", record.mx},         {"my", record.my},
                        {"width", record.width},   {"height", record.height},
                        {"pixels", record.pixels}, {"confidence", record.confidence},
                        {"time", timeMs}};
}

std::string traceText(const uint8_t* bytes, size_t n) {
  std::string text;
  text.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    // Must come before the escape branch, which would otherwise show each carriage return as \x0D.
    if (b == '\r') continue;
    if (b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7F)) {
      text += static_cast<char>(b);
    } else {
      // An escape takes four characters and the closing zero, so eight bytes are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      text += escaped;
    }
  }
  return text;
}

std::string errorBody(const std::string& text) { return nlohmann::json{{"error", text}}.dump(); }

double wallClockMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
