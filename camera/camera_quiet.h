// Bringing the camera quiet before the first command of a bridge start.
//
// The camera may still be busy with what an earlier start (or an earlier
// run of the program) asked of it: streaming tracking packets, or sending
// the rest of a frame. Its bytes would be taken for the answers to the new
// start's first commands. So the com1 dispatcher first sends a carriage
// return (which ends a stream), waits until the camera has been silent for
// 100 ms, at most 4 s (the longest frame), and
// flushes what came.
//
// Thread rules: runs on the com1 dispatcher before it takes its first item.
#pragma once

#include <chrono>

#include "serial/serial_port.h"
#include "serial/stop_condition.h"

// The silence that counts as quiet, and the longest wait for it.
constexpr std::chrono::milliseconds CAMERA_QUIET_TIME(100);
constexpr std::chrono::milliseconds CAMERA_QUIET_LIMIT(4000);  // the longest frame

// Returns once the camera is quiet, the limit has passed or stop holds. A
// missing or unopened port returns at once.
void bringCameraQuiet(SerialPort* port, const StopCondition& stop);
