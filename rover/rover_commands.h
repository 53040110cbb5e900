// The operations that build a RoverPacket (protocol/rover_packet.h) and queue it
// on com2_queue; the com2Dispatcher writes the nine bytes to the rover and
// then runs the completion. Before Start (no com2_queue) they queue nothing
// and do not fail. Nothing is reported back.
//
// Any thread: each call builds its packet on its own stack and push copies it
// under the queue's lock, so packets reach the rover in the order of their
// pushes.
#pragma once

#include "state/work_queue.h"

// Bytes 1..5 take the five values (low 8 bits); the mask marks the non-zero
// ones.
void sendRoverValues(int drive, int steering, int byte3, int pan, int tilt,
                     CompletionCallback completion);
// driveRover(0) is the stop packet FF 00 00 00 00 00 01 01 FF.
void driveRover(int value, CompletionCallback completion);
// steerRover(0) is the straight-ahead packet FF 00 00 00 00 00 02 02 FF.
void steerRover(int value, CompletionCallback completion);
// The stop packet, queued for no client: it is written also when the client
// that asked for it has gone meanwhile. It ends the driver's time-out
// (rover/drive_timeout.h): the rover no longer drives.
void queueStopPacket();
