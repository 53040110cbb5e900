// The recording tap: where the bridge's threads hand what they saw to the
// recorder (recorder/session_recorder.h).
//
// Every hook sits behind recordingOn(), one relaxed atomic load, so that a
// bridge that does not record pays nothing more. While a recording runs,
// each call copies what it is given into one bounded queue and returns:
// nothing in it waits for the disk. A full queue (a disk slower than the
// bridge) drops the record and counts it; the recorder writes the count.
//
// Thread rules: any thread may call the record functions at any time; a
// call that finds the recording ended meanwhile does nothing. Only the
// recorder's writer thread takes from the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/recording_channels.h"

extern std::atomic<bool> recordingActive;

inline bool recordingOn() { return recordingActive.load(std::memory_order_relaxed); }

// The clock of every recorded time: the monotonic clock, in nanoseconds.
uint64_t recordingClockNs();

// A serial read or write as the bridge made it; devices other than the
// camera and the rover (the tests' own) are not recorded.
void recordSerial(const std::string& deviceName, bool toDevice, const uint8_t* bytes, int length);
void recordClientEvent(recording::ClientEventKind kind, int port, const std::string& peer,
                       const char* reason);
void recordTrace(const void* text, size_t length);
void recordTrackingRecord(const uint8_t* record);  // TRACKING_RECORD_SIZE bytes
void recordFrame(const uint8_t* frame, int length);
void recordSteering(int x1, int x2, int steering);

// One record in the queue.
struct TapEntry {
  recording::Channel channel;
  uint64_t timeNs = 0;
  std::vector<uint8_t> bytes;  // serial bytes, trace text, a record, a frame
  std::string peer, reason;    // a client event's
  int values[3] = {0, 0, 0};   // a client event's kind and port; x1, x2, steering
};

// The queue's bound: records are dropped once this many bytes wait.
constexpr size_t TAP_QUEUE_LIMIT_BYTES = 16u << 20;

// For the recorder. openTap empties the queue and its drop count and turns
// the hooks on; closeTap turns them off (what waits stays for takeTapped).
void openTap();
void closeTap();
// Swaps what waits into *out (emptied first) once the deadline has passed,
// or earlier when the queue has grown large or wakeTapReader was called;
// false when nothing came.
bool takeTapped(std::vector<TapEntry>* out, std::chrono::steady_clock::time_point deadline);
// Ends a takeTapped wait now.
void wakeTapReader();
// Records dropped since openTap.
uint64_t tapDropped();
// Lets a test fill the queue without a disk: takeTapped is not called.
size_t tapQueuedBytesForTest();
