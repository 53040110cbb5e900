// The tracking stream of the camera and the record sent to the tracking
// client. Pure code, shared by the bridge, the simulated camera and the
// client.
//
// Tracking packet (camera to bridge), 10 bytes:
//   255, type, mx, my, x1, y1, x2, y2, pixels, confidence
// TrackingRecord (bridge to tracking client), 10 bytes:
//   255, pan, tilt, mx, my, (x2 - x1) mod 256, (y2 - y1) mod 256, pixels,
//   confidence, 13
#pragma once

#include <array>
#include <cstdint>

#include "protocol/frame_format.h"

constexpr int TRACKING_PACKET_SIZE = 10;
constexpr int TRACKING_RECORD_SIZE = 10;
constexpr uint8_t RECORD_END = 13;

struct TrackingRecord {
  std::array<uint8_t, TRACKING_RECORD_SIZE> bytes{};
};

// The parser of the tracking stream, one per tracking run (the caller's
// own). position 0 waits for a 255; a 255 at any position starts a new
// packet at position 1 and drops what was collected, so a packet whose data
// holds a 255 never completes. Every packet that reaches its my byte asks
// for a servo step and flips the parity; a packet that reaches its
// confidence byte while the parity is 0 gives a record: the 2nd, 4th, ...
// packet that reached its my byte.
struct TrackingParser {
  int position = 0;  // 0..9: the packet byte expected next
  uint8_t mx = 0, my = 0, x1 = 0, y1 = 0, width = 0, height = 0, pixels = 0;
  int parity = 0;
};

struct TrackingFeed {
  bool servoStep;    // run servoFollowStep(parser.mx, parser.my) now
  bool recordReady;  // build a record with makeTrackingRecord now
};
// Takes one camera byte. A position outside 0..9 (never left by this
// function) counts as waiting for a 255.
TrackingFeed feedTracking(TrackingParser& parser, uint8_t byte);

// The record of the packet just completed: confidence is the byte whose feed
// gave recordReady, pan and tilt the servo positions of now.
TrackingRecord makeTrackingRecord(const TrackingParser& parser, uint8_t confidence, uint8_t pan,
                                  uint8_t tilt);

// The camera's side: a tracking packet, with any data byte of 255 written as
// 254 so that only the start byte is 255.
std::array<uint8_t, TRACKING_PACKET_SIZE> makeTrackingPacket(uint8_t type, uint8_t mx, uint8_t my,
                                                             uint8_t x1, uint8_t y1, uint8_t x2,
                                                             uint8_t y2, uint8_t pixels,
                                                             uint8_t confidence);

// The client's side: a record read back into its fields; false when the
// bytes are not a record (no 255 at 0 or no 13 at 9).
// REQUIRES: bytes holds TRACKING_RECORD_SIZE bytes.
struct TrackingRecordFields {
  uint8_t pan, tilt, mx, my, width, height, pixels, confidence;
};
bool parseTrackingRecord(const uint8_t* bytes, TrackingRecordFields* out);
