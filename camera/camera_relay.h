// The completions of the camera's ASCII commands.
//
// cameraReplyRelay runs on the com1 dispatcher after a camera command has
// been written: it collects the camera's answer from cameraPort's ring up to
// and including the ':' prompt and queues it, framed, on cameraClientQueue for
// the camera client. It wakes at each byte the camera sends. A camera that
// keeps the ring empty for 200 ms in all (20 polls' worth of 10 ms; the
// budget is for the whole call and only silence uses it up, so it is not a
// gap timer) gets the client the status message STATUS_DEVICE_TIMEOUT
// instead, and what was collected is not sent. A shutdown ends the wait the
// same way. A long answer without a prompt is cut once the
// framed message reaches 96 bytes and sent as far as collected; the rest
// stays in the ring for whatever reads the camera next.
//
// Both are CompletionCallbacks: no arguments, result 0 that nobody reads.
// They take their own copies of the port and queue references, so a
// shutdown that lets go of the port meanwhile does not pull it from under
// them; a missing port reads as a silent camera.
#pragma once

#include <chrono>

// The collection stops once the framed message (opening pair included) is
// this long; with a doubled 0xFF last and the closing pair it is at most 99.
constexpr int CAMERA_REPLY_LIMIT = 96;

int cameraReplyRelay();
// Drops every unread byte of the camera.
int cameraFlushCompletion();
