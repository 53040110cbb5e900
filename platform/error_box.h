// The error box: one sink with two faces.
//
// In the window, reportError shows a modal box with the caption "Error" and an
// OK button, drawn by the window's thread, and the calling thread waits until
// OK is chosen. Headless, it prints one line "Error: <text>" on standard error
// and returns at once. Callers do not know which face is in use.
#pragma once

#include <string>

namespace platform {

using ErrorSink = void (*)(const std::string& text);

// Any thread may call it.
void reportError(const std::string& text);

// One line for whoever watches a headless bridge, for news that needs no
// answer (a port that could not listen listens now): "<text>" on standard
// error. The window has no place for it and drops it. Any thread.
void reportNotice(const std::string& text);

// Installs the sink that reportError uses (nullptr restores the standard-error
// line). The window installs its modal box; tests may install a recorder.
// REQUIRES: no reportError is running.
void setErrorSink(ErrorSink sink);

}  // namespace platform
