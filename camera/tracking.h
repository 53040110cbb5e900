// Colour tracking with pan/tilt following.
#pragma once

#include <atomic>
#include <cstdint>

// Servo positions, kept between runs; written by servoFollowStep and by a
// tracking request.
extern std::atomic<uint8_t> panPosition;   // initially 145
extern std::atomic<uint8_t> tiltPosition;  // initially 115
// Set by "STOPTRACK" and the camera client's disconnect; ends a run. Cleared
// when a tracking request is queued.
extern std::atomic<bool> stopTrack;

// Completion of a tracking command on com1_queue; runs until stopTrack.
int colourTracking();
// One servo step towards the target at (mx, my); sends a servo packet when a
// position changed.
void servoFollowStep(uint8_t mx, uint8_t my);
