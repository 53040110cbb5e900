// Line following: camera set-up, drive and steering loop, stop.
#pragma once

#include "camera/run_stop.h"

// followStop (camera/run_stop.h) is raised by the stops and cleared by
// startLineFollowing.

// The trace lines of a run, each sent as it is.
constexpr const char* FOLLOW_ON = "Line following on\r\n";
constexpr const char* FOLLOW_OFF = "Line following off\r\n";
constexpr const char* FOLLOW_REFUSED_TRACKING =
    "Line following refused: the camera is busy with tracking\r\n";
constexpr const char* FOLLOW_REFUSED_DUMP =
    "Line following refused: the camera is busy with a frame dump\r\n";
constexpr const char* FOLLOW_CAMERA_SILENT =
    "Line following stopped: no camera packets for 500 ms\r\n";

// Starts a run: clears followStop for the request and starts
// lineFollowThread ("Unable to create the follow line thread" when it
// cannot). While colour tracking or
// a frame dump holds the camera, the set-up would wait behind it for as
// long as that runs: the Follow is refused instead, with its trace line,
// and nothing reaches the camera or the rover. Returns that line, or
// nullptr when the run was started.
const char* startLineFollowing();
// Queues the ten camera set-up commands.
void lineFollowThread(void* unused);
// Completion of the tracking command: drives and steers until a stop, or
// until the camera has sent no packet for 500 ms.
int lineFollowLoop();
// A stop of followStop: raised, and the loop is woken.
void stopLineFollowing();
// The stop packet, then stopLineFollowing, as one step against the run's own
// packets: the run's drive is queued before the stop packet or not at all,
// and its end packet after it.
void stopRoverAndLineFollowing();
// Whether a line-following loop is steering the rover now (for the window's
// status line). Any thread.
bool lineFollowingRuns();
