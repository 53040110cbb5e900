// Line following: camera set-up, drive and steering loop, stop.
#pragma once

#include <atomic>

// Set by stopLineFollowing, cleared by startLineFollowing.
extern std::atomic<bool> followStop;

// Clears followStop and starts lineFollowThread; reports "Unable to create
// the follow line thread" when it cannot.
void startLineFollowing();
// Starts the rover and queues the ten camera set-up commands.
void lineFollowThread(void* unused);
// Completion of the tracking command; steers until followStop.
int lineFollowLoop();
// followStop := true.
void stopLineFollowing();
// Whether a line-following loop is steering the rover now (for the window's
// status line). Any thread.
bool lineFollowingRuns();
