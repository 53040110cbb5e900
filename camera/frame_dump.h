// Frame dump: one camera frame, collected whole and sent to the frame-dump
// client.
//
// After "DF\r" the camera sends its frame (marker 1, the picture, marker 3)
// and then its ':' prompt. frameDump stores everything it reads from
// cameraPort's ring from its start (any answer text ahead of the picture
// included) up to and including the first ':' that follows a byte 3, sends
// it to dumpClient in one block and empties the ring.
//
// Silence: the dump wakes at the camera's bytes (about one wake-up per
// millisecond of the line while a frame streams) and gives up after
// DUMP_SILENCE_LIMIT without a byte: a camera answers a dump with its next
// frame, and one whose clock is set slow starts it a quarter of a second
// late. What was stored (possibly nothing) is then sent like a complete
// frame, after "Timedout\r\n". The same happens to a camera that streams
// on without ending a frame (one left in a tracking stream) once the dump
// has run for DUMP_TIME_LIMIT, three times a full frame's time on the line.
//
// Overflow: the buffer keeps the first DUMP_BUFFER_SIZE bytes. A longer
// frame is read on to its end (the ':' after a byte 3), the idle limit or a
// stop, and the bytes beyond the buffer are dropped and counted (traced as
// "Dropped %d bytes past the buffer\r\n"); the full buffer is then sent.
// Reading the frame to its end keeps the camera's next answer from starting
// with the rest of this frame.
//
// Stopping: stopDump ("STOPDF", camera/run_stop.h) abandons the dump:
// nothing is sent, and what the camera still sends of its frame is read and
// dropped until it has been quiet for 100 ms (camera/camera_quiet.h), so
// that the next camera command gets its own answer. The bridge's shutdown
// abandons it too and leaves the ring as it is. Whoever queues "DF\r" calls
// stopDump.clearForRequest() just before the push.
#pragma once

#include <chrono>
#include <cstdint>

#include "camera/run_stop.h"

constexpr int DUMP_BUFFER_SIZE = 34648;
constexpr std::chrono::seconds DUMP_TIME_LIMIT(9);

// Whether a dump holds the camera now: from its "Frame dump on" trace to its
// "Frame dump off". Any thread.
bool frameDumpRuns();

// Completion of "DF\r" on com1_queue; returns 0, which nobody reads. Traces
// "Frame dump on" as it begins and "Frame dump off" as it ends, sent or not. Runs
// on the com1 dispatcher. Takes its own copies of cameraPort and dumpClient,
// so a shutdown that lets go of them meanwhile does not pull them from under
// it; a missing camera port reads as a silent camera.
int frameDump();
