// The driver's time-out (marlquin --drive-timeout MS): a rover client that
// has given the rover a drive (a packet whose mask marks a non-zero drive)
// and then goes silent for MS, or leaves, gets the rover stopped: the stop
// packet is queued for no client, with one trace line naming the cause. Any
// framed message of that client starts the time again; a packet of it with
// a drive of 0, and every stop packet of the bridge, end the watch, and so
// does line following's own drive, which the camera steers.
//
// Off unless set: without it nothing is watched and nothing is traced.
//
// Threads: the rover server notes its client's messages and its departure
// on its own thread; a "drive watch" thread, started at the first drive it
// watches, waits for the time to run out. It lives as long as the program
// and holds nothing of a bridge start: the stop packet goes to the rover
// queue of the start that runs then. The state is never destroyed.
#pragma once

#include <cstdint>

#include "state/client_identity.h"

constexpr int DRIVE_TIMEOUT_MIN_MS = 100;
constexpr int DRIVE_TIMEOUT_MAX_MS = 60000;

// 0: off. At start-up, before the first Start.
void setDriveTimeout(int milliseconds);
int driveTimeoutMs();

// A framed message of client has been assembled; roverBytes are the bytes
// it sends to the rover (none for a named command). NO_CLIENT is not
// watched.
void noteRoverClientMessage(ClientNumber client, const uint8_t* roverBytes, int length);
// The client has gone; its queued commands have been dropped.
void noteRoverClientLeft(ClientNumber client);
// The rover no longer drives on a client's word (a stop packet, line
// following's drive): nothing is watched until the next drive.
void endDriveWatch();
