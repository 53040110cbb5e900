// A tracking request with its servo preset: the pan/tilt packet reaches the
// rover before the tracking command reaches the camera.
//
// The two go to two devices through two dispatchers, so queuing the packet
// first does not make it arrive first: the com1 dispatcher could write the
// command while the com2 dispatcher has not yet woken. The command therefore
// waits here and is queued on com1_queue by the preset packet's completion,
// which the com2 dispatcher runs right after it has written the packet; the
// completion then drains the rover's answer as roverReplyDrain does.
//
// Thread rules: queueTrackingAfterPreset is called by the camera server's
// thread only (one producer keeps the waiting commands in step with their
// packets); the completion runs on the com2 dispatcher. The waiting
// commands are guarded by their own lock, held only to add or take one.
#pragma once

#include <cstdint>

// Queues the servo packet (0, 0, 0, pan, tilt) on com2_queue and, once it is
// written, command on com1_queue with colourTracking. A command whose bridge
// has shut down in between is dropped, so it never reaches the camera of a
// later start. command is copied.
void queueTrackingAfterPreset(uint8_t pan, uint8_t tilt, const char* command);

// The completion of the preset packet (exposed for tests that play the com2
// dispatcher): queues the oldest waiting command, then drains the rover's
// answer. Returns 0.
int trackPresetWritten();

// Commands still waiting for their packet, and forgetting them (for tests
// whose queues no dispatcher drains).
int waitingTrackCommandsForTest();
void discardWaitingTrackCommandsForTest();
