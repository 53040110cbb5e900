// Bringing the camera quiet: before the first command of a bridge start,
// and after the end of a run that leaves answers on their way (line
// following's closing carriage returns, the end of a tracking stream, a
// frame dump abandoned in the middle of its frame).
//
// The camera may still be busy with what an earlier start (or an earlier
// run of the program, or the run that just ended) asked of it: streaming
// tracking packets, sending the rest of a frame, answering carriage
// returns. Its bytes would be taken for the answers to the next command. So
// they are read and dropped until the camera has been silent for 100 ms;
// at a start, after a carriage return that ends a stream, for at most 4 s
// (the longest frame).
//
// Thread rules: runs on the com1 dispatcher (before it takes its first item,
// or as the completion or the end of a run), so no camera command is
// written meanwhile.
#pragma once

#include <chrono>

#include "serial/serial_port.h"
#include "serial/stop_condition.h"

// The silence that counts as quiet.
constexpr std::chrono::milliseconds CAMERA_QUIET_TIME(100);
// How long the answers to a run's closing carriage returns may take.
constexpr std::chrono::seconds CAMERA_ANSWERS_LIMIT(1);
// The longest frame: what a camera in the middle of a dump may still send.
constexpr std::chrono::milliseconds CAMERA_QUIET_LIMIT(4000);

// Reads and drops the camera's bytes until it has been silent for
// CAMERA_QUIET_TIME, limit has passed or stop holds. A missing or unopened
// port returns at once.
void dropUntilQuiet(SerialPort* port, const StopCondition& stop,
                    std::chrono::steady_clock::duration limit);

// A start's: a carriage return (which ends a stream), then dropUntilQuiet
// for at most CAMERA_QUIET_LIMIT.
void bringCameraQuiet(SerialPort* port, const StopCondition& stop);

// Completion of a command whose answers nobody wants (line following's
// closing carriage returns): dropUntilQuiet on the camera port for at most
// CAMERA_ANSWERS_LIMIT, ended early by the bridge's shutdown.
int quietCameraCompletion();
