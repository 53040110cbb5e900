// Colour tracking with pan/tilt following.
//
// After a tracking command the camera streams 10-byte tracking packets
// (protocol/tracking_record.h). colourTracking parses the stream until it is
// stopped; every packet that reaches its my byte runs servoFollowStep, and
// every second packet goes to the tracking client as a TrackingRecord.
//
// Stopping: stopTrack ("STOPTRACK", the camera client's disconnect;
// camera/run_stop.h) ends a run, and so does the bridge's shutdown: the run
// notices at once (the stop wakes it), sends the camera its one carriage
// return and drops what the camera still sends until it has been quiet for
// 100 ms (camera/camera_quiet.h). The handlers that queue a tracking request
// call stopTrack.clearForRequest() just before the push.
//
// Waiting: on an empty ring the run sleeps until the camera's next byte or
// its stop; a forwarded record is followed by a 20 ms pause (which a stop
// cuts short), which paces the tracking client.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/run_stop.h"

// Servo positions, kept between runs; written by servoFollowStep and by a
// tracking request.
extern std::atomic<uint8_t> panPosition;   // initially 145
extern std::atomic<uint8_t> tiltPosition;  // initially 115
// Whether a run holds the camera now: from its "Tracking on" trace to its
// "Tracking off". Any thread.
bool trackingRuns();

// Completion of a tracking command on com1_queue; runs until stopped and
// returns 1, which nobody reads. Traces "Tracking on" as it begins and
// "Tracking off" once the camera has been told to end its stream. Runs on
// the com1 dispatcher. Takes its own copy of cameraPort; a missing port
// reads as a silent camera. Its servo packets belong to no client: a run
// that outlives its camera client still moves the servos.
int colourTracking();
// One servo step towards the target at (mx, my) (protocol/servo_step.h).
// When a position changed (in the earlier builds: always), traces
// "Sending CT <tilt>, CP <pan>\r\n" and queues the servo packet
// (0, 0, 0, pan, tilt) on com2_queue. Any thread; run by colourTracking.
void servoFollowStep(uint8_t mx, uint8_t my);
