// The camera command server: framed commands from the camera client on
// port base + 1.
//
// Commands (the first match wins; prefixes are the first three bytes, the
// others the whole zero-terminated text):
//   "RC " + camera command   the command goes to the camera; its answer comes
//                            back framed (or status 2) through cameraReplyRelay
//   "FC"                     the camera's unread bytes are dropped; status 3
//   "DF"                     "DF\r" goes to the camera; the frame goes to the
//                            frame-dump client
//   "STOPDF", "STOPTRACK"    end a running dump / tracking run at once
//   "TR " pan tilt command   the servo preset queued for the rover and the
//                            tracking command for the camera, together;
//                            records go to the tracking client. Without both
//                            position bytes the message is dropped.
//   anything else            traced, nothing else
// The camera commands of "RC " and "TR " end at their first zero byte and
// carry whatever carriage return the client put in them.
#pragma once

#include <cstdint>

#include "protocol/framing.h"

// Thread body; serves cameraClient until the bridge shuts down. Started
// once per bridge start, with no argument.
void cameraServerThread(void* unused);

// Runs every byte of a received chunk through the assembly, tracing each
// stored byte, and runs each message at once as it completes; the assembly
// goes on with the rest of the chunk. Runs on the camera server's thread (or
// a test's, with the bridge's server not running).
void serveCameraChunk(MessageAssembly& assembly, const uint8_t* chunk, int length);

// Traces and runs the message that has just completed in assembly.
void runCameraCommand(const MessageAssembly& assembly);
