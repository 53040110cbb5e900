// The recorder: writes what the bridge's threads hand to the recording tap
// into a recording file, on one writer thread of its own ("recorder").
//
// One recording at a time, started from the command line (--record), the
// debug console (record FILE) or the window (File, Record), and ended by
// the console's "record", the window, or the program's end. It outlives the
// bridge's restarts. The file gets a metadata record describing the session
// (setSessionDescription), the channels of protocol/recording_channels.h,
// and at its end the count of records the queue had to drop.
//
// With a size limit, a file that has grown to it is finished and the
// recording goes on in FILE.1, then FILE.2 and so on, each a whole
// recording file. A write that fails (a full disk, a file gone bad) ends
// the recording: one error line (the error box) naming the file and the
// reason, and the trace says so; the bridge goes on.
//
// The trace tells a debug client (and the browser view) what happens:
// "Recording to FILE", "Recording ended: FILE", and once per recording
// "Recording: the disk is too slow, records dropped".
//
// Thread rules: start, stop and the queries may be called from any thread;
// they are serialised among themselves.
#pragma once

#include <cstdint>
#include <string>

#include "record/mcap_writer.h"

// The largest --record-max-mb.
constexpr int MAX_RECORD_MB = 1 << 20;

// What the metadata record of every recording says about the session
// (version, build, devices, ports, options). Set once at start-up.
void setSessionDescription(const mcap::Metadata& values);
// The size limit of every recording started from now on; 0 for none.
void setRecordingSizeLimit(uint64_t bytes);

// Starts recording to path; false with *error "PATH: reason" when the file
// cannot be created, or when a recording runs already.
bool startRecording(const std::string& path, std::string* error);
// Ends the recording under way: what waits in the queue is written, then
// the file's summary; returns once the file is closed. Nothing when none
// runs.
void stopRecording();
// Whether a recording runs now, and its file (the current one of a rotation).
bool recordingRuns();
std::string recordingPath();

// A file name for a recording started without one: marlquin-DATE-TIME.mcap
// in the current folder.
std::string defaultRecordingPath();
