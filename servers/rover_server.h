// The rover command server: framed commands from the rover client.
//
// "RM " + bytes goes to the rover with roverReplyRelay as completion, "FM"
// flushes the rover link (status 3), "Follow" and "Stop" start and stop line
// following (Stop also queues the stop packet), anything else is answered
// with status 1. The server never waits for the rover: the com2 dispatcher
// writes the bytes and the completion sends the answer.
#pragma once

#include <cstdint>

#include "protocol/framing.h"

// Thread body; serves roverClient until the bridge shuts down.
void roverServerThread(void* unused);

// One chunk as the server handles it: its bytes are assembled one by one with
// the server's traces, and each message is handled as it completes, so that
// several messages in one chunk all run, in order. A message that the chunk
// leaves unfinished goes on with the next chunk. Runs on the server's thread
// (tests call it on their own).
void serveRoverChunk(MessageAssembly& assembly, const uint8_t* chunk, int length);
