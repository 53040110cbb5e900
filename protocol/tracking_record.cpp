#include "protocol/tracking_record.h"

TrackingFeed feedTracking(TrackingParser& parser, uint8_t byte) {
  TrackingFeed feed{false, false};
  if (byte == PACKET_START) {
    parser.position = 1;
    return feed;
  }
  switch (parser.position) {
    case 1:  // packet type, not looked at
      break;
    case 2:
      parser.mx = byte;
      break;
    case 3:
      parser.my = byte;
      feed.servoStep = true;
      parser.parity ^= 1;
      break;
    case 4:
      parser.x1 = byte;
      break;
    case 5:
      parser.y1 = byte;
      break;
    case 6:
      parser.width = static_cast<uint8_t>(byte - parser.x1);
      break;
    case 7:
      parser.height = static_cast<uint8_t>(byte - parser.y1);
      break;
    case 8:
      parser.pixels = byte;
      break;
    case 9:
      feed.recordReady = parser.parity == 0;
      parser.position = 0;
      return feed;
    default:  // 0, or a position nobody should have set: wait for a 255
      parser.position = 0;
      return feed;
  }
  parser.position += 1;
  return feed;
}

TrackingRecord makeTrackingRecord(const TrackingParser& parser, uint8_t confidence, uint8_t pan,
                                  uint8_t tilt) {
  TrackingRecord record;
  record.bytes = {PACKET_START, pan,           tilt,          parser.mx,  parser.my,
                  parser.width, parser.height, parser.pixels, confidence, RECORD_END};
  return record;
}

std::array<uint8_t, TRACKING_PACKET_SIZE> makeTrackingPacket(uint8_t type, uint8_t mx, uint8_t my,
                                                             uint8_t x1, uint8_t y1, uint8_t x2,
                                                             uint8_t y2, uint8_t pixels,
                                                             uint8_t confidence) {
  std::array<uint8_t, TRACKING_PACKET_SIZE> packet = {PACKET_START, type, mx, my,     x1,
                                                      y1,           x2,   y2, pixels, confidence};
  for (int i = 1; i < TRACKING_PACKET_SIZE; ++i) {
    if (packet[i] == PACKET_START) packet[i] = PACKET_START - 1;
  }
  return packet;
}

bool parseTrackingRecord(const uint8_t* bytes, TrackingRecordFields* out) {
  if (bytes[0] != PACKET_START || bytes[9] != RECORD_END) return false;
  if (out != nullptr) {
    *out = {bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8]};
  }
  return true;
}
