// What the page and scripts read, as JSON: tracking records, frames, trace
// text. Pure code.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/tracking_record.h"

// timeMs: when the record arrived (wallClockMs).
nlohmann::json recordJson(const TrackingRecordFields& record, double timeMs);

// Trace bytes as text for the page: printable ASCII, line feeds and tabs as
// they are, carriage returns dropped (the trace ends its lines CR LF), any
// other byte as \xNN, so the text is always valid JSON.
std::string traceText(const uint8_t* bytes, size_t n);

// {"error": text}: the body of every refused request.
std::string errorBody(const std::string& text);

// Milliseconds since the epoch, to the microsecond: the times the page shows,
// and against which the page measures how long a frame or record took to
// be drawn.
double wallClockMs();

// A value as one line of JSON, as events and the state are sent: a string
// that is not UTF-8 is sent with U+FFFD in place of its bad bytes instead of
// failing the whole event.
std::string jsonText(const nlohmann::json& value);
