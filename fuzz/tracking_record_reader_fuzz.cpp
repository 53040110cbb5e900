// Fuzz target: the client side's reading of the tracking port's stream
// (TrackingRecordReader), which marlquin-client track and marlquin-web use.
//
// Input: any bytes as debris (a connection taken up in the middle of a
// record, bytes lost), then records as the bridge builds them.
//
// Properties checked:
// 1. Accounting: after every byte, 0..9 bytes are pending and every byte fed
//    is either pending, dropped or in a record; each record returned is the
//    last ten bytes fed, and reads back into the same fields.
// 2. Recovery: after any debris, every record sent is read, in order, with
//    its own fields, and nothing else after the debris; when there was
//    debris, the records' data bytes avoid 255 and 13, the two bytes that
//    could make a window across the debris look like a record's ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/tracking_record.h"
#include "tools/client/record_reader.h"

namespace {

bool sameFields(const TrackingRecordFields& a, const TrackingRecordFields& b) {
  return a.pan == b.pan && a.tilt == b.tilt && a.mx == b.mx && a.my == b.my && a.width == b.width &&
         a.height == b.height && a.pixels == b.pixels && a.confidence == b.confidence;
}

struct Reading {
  TrackingRecordReader reader;
  std::vector<uint8_t> fed;
  std::vector<TrackingRecordFields> records;

  void feed(uint8_t b) {
    fed.push_back(b);
    const bool complete = reader.feed(b);
    FUZZ_CHECK(reader.pendingBytes() >= 0 && reader.pendingBytes() < TRACKING_RECORD_SIZE);
    if (complete) {
      FUZZ_CHECK(reader.pendingBytes() == 0);
      TrackingRecordFields fields{};
      FUZZ_CHECK(parseTrackingRecord(fed.data() + fed.size() - TRACKING_RECORD_SIZE, &fields));
      FUZZ_CHECK(sameFields(fields, reader.fields()));
      records.push_back(reader.fields());
    }
    FUZZ_CHECK(static_cast<size_t>(reader.droppedBytes()) + reader.pendingBytes() +
                   records.size() * TRACKING_RECORD_SIZE ==
               fed.size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Reading reading;
  const size_t debrisSize = input.ConsumeIntegralInRange<size_t>(0, 200);
  const std::vector<uint8_t> debris = input.ConsumeBytes<uint8_t>(debrisSize);
  for (uint8_t b : debris) reading.feed(b);
  const size_t recordsBefore = reading.records.size();

  std::vector<TrackingRecordFields> sent;
  while (input.remaining_bytes() >= 8) {
    std::array<uint8_t, 8> values{};
    for (uint8_t& v : values) {
      v = input.ConsumeIntegral<uint8_t>();
      if (!debris.empty() && (v == PACKET_START || v == RECORD_END)) v = 0;
    }
    sent.push_back(
        {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]});
    reading.feed(PACKET_START);
    for (uint8_t v : values) reading.feed(v);
    reading.feed(RECORD_END);
  }

  FUZZ_CHECK(reading.reader.pendingBytes() == 0 || sent.empty());
  FUZZ_CHECK(reading.records.size() - recordsBefore == sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    FUZZ_CHECK(sameFields(reading.records[recordsBefore + i], sent[i]));
  }
  return 0;
}
