// The recording commands of the debug console and the window: "record FILE"
// starts a recording into FILE, "record" alone ends the one under way. What
// happens is told in the trace (see recorder/session_recorder.h); a
// recording that cannot start traces "Recording not started: FILE: reason".
#pragma once

#include <string>
#include <string_view>

// Runs the line when it is a recording command; false, with nothing done,
// when it is not one. Any bridge thread.
bool runRecordCommand(std::string_view line);

// The window's File, Record: ends the recording under way, or starts one
// into a file named after the time (defaultRecordingPath). False with
// *error set when it could not start.
bool toggleRecording(std::string* error);
