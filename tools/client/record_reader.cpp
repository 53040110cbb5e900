/*
 * Bytes go in one at a time through feed, which gathers them in pending_ until a whole record
 * parses into fields_; formatTrackingRecord turns such fields into one output line. Bytes that
 * cannot belong to a record are counted in dropped_, whether they arrive between records or sit in
 * a failed collection.
 */
#include "tools/client/record_reader.h"

#include <algorithm>

const char* const TRACKING_CSV_HEADER = "ms,pan,tilt,mx,my,width,height,pixels,confidence";

bool TrackingRecordReader::feed(uint8_t byte) {
  if (pending_.empty() && byte != PACKET_START) {
    ++dropped_;
    return false;
  }
  pending_.push_back(byte);
  if (pending_.size() < TRACKING_RECORD_SIZE) return false;
  if (parseTrackingRecord(pending_.data(), &fields_)) {
    pending_.clear();
    return true;
  }
  // Not a record: start again at the next 255 after the first byte.
  const auto next = std::find(pending_.begin() + 1, pending_.end(), PACKET_START);
  dropped_ += static_cast<int>(next - pending_.begin());
  // pending_ is now empty or led by 255, and shorter than a record, so the next byte can simply be
  // appended.
  pending_.erase(pending_.begin(), next);
  return false;
}

std::string formatTrackingRecord(const TrackingRecordFields& record, bool csv) {
  const int values[] = {record.pan,   record.tilt,   record.mx,     record.my,
                        record.width, record.height, record.pixels, record.confidence};
  static const char* const names[] = {"pan",   "tilt",   "mx",     "my",
                                      "width", "height", "pixels", "confidence"};
  std::string line;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) line += csv ? "," : " ";
    if (!csv) line += std::string(names[i]) + "=";
    line += std::to_string(values[i]);
  }
  return line;
}
