// What the page and scripts read, as JSON: tracking records, frames, trace
// text. Pure code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/tracking_record.h"

nlohmann::json recordJson(const TrackingRecordFields& record, int64_t timeMs);

// Trace bytes as text for the page: printable ASCII, line feeds and tabs as
// they are, carriage returns dropped (the trace ends its lines CR LF), any
// other byte as \xNN, so the text is always valid JSON.
std::string traceText(const uint8_t* bytes, size_t n);

// {"error": text}: the body of every refused request.
std::string errorBody(const std::string& text);

// Milliseconds since the epoch, for the times the page shows.
int64_t wallClockMs();
