// Reading tracking records from the tracking port's byte stream and
// printing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/tracking_record.h"

// Collects 10-byte records. A record starts with 255 and ends with 13; when
// ten collected bytes are no record (bytes were lost), the collection starts
// again at the next 255 among them, so one damaged record costs only itself.
class TrackingRecordReader {
 public:
  // True when byte completed a record; fields() then holds it.
  bool feed(uint8_t byte);
  const TrackingRecordFields& fields() const { return fields_; }
  // Bytes of a record still being collected (a stream that ends here was
  // cut in the middle of a record).
  int pendingBytes() const { return static_cast<int>(pending_.size()); }
  // Bytes dropped so far because they belonged to no whole record.
  int droppedBytes() const { return dropped_; }

 private:
  std::vector<uint8_t> pending_;
  TrackingRecordFields fields_{};
  int dropped_ = 0;
};

// "ms,pan,tilt,mx,my,width,height,pixels,confidence": ms is the record's
// time in milliseconds since the first record, put before the values by
// the caller.
extern const char* const TRACKING_CSV_HEADER;
// One record as a line without its line end: CSV values (without the time),
// or
// "pan=145 tilt=115 mx=40 my=72 width=10 height=12 pixels=30 confidence=80".
std::string formatTrackingRecord(const TrackingRecordFields& record, bool csv);
