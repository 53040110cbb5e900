#include "tools/web/web_json.h"

#include <chrono>

#include "protocol/hex_bytes.h"

nlohmann::json recordJson(const TrackingRecordFields& record, double timeMs) {
  return nlohmann::json{{"pan", record.pan},       {"tilt", record.tilt},
                        {"mx", record.mx},         {"my", record.my},
                        {"width", record.width},   {"height", record.height},
                        {"pixels", record.pixels}, {"confidence", record.confidence},
                        {"time", timeMs}};
}

std::string traceText(const uint8_t* bytes, size_t n) {
  return escapedText(
      std::string_view(reinterpret_cast<const char*>(bytes), n),
      {.keepsLineBreaks = true, .carriageReturn = Escaping::CarriageReturn::Dropped});
}

std::string errorBody(const std::string& text) { return nlohmann::json{{"error", text}}.dump(); }

double wallClockMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
