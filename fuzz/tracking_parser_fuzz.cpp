// Fuzz target: the parser of the camera's tracking stream.
//
// Input: a starting parser state (any position, also one outside 0..9, and
// any parity), then any bytes as the camera's stream, then two well-formed
// tracking packets made by the camera's side of the code.
//
// Properties checked:
// 1. State: after every byte the position is 0..9 and the parity 0 or 1;
//    the whole parser state and both answers (servo step, record ready)
//    equal those of a plain reference model written from the rules.
// 2. Records: every record built when the parser says so carries 255, the
//    servo positions given, mx, my, x2 - x1 and y2 - y1 (mod 256), pixels,
//    the confidence byte and 13, and reads back through
//    parseTrackingRecord into the same fields.
// 3. Recovery: after any garbage, two well-formed packets each ask for a
//    servo step with their own mx and my, and exactly one of them gives a
//    record, with that packet's fields (the parity may be either way after
//    the garbage, so which one is open).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/tracking_record.h"

namespace {

// The rules once more, as plainly as possible: the packet's bytes are kept
// by their position and the record's fields computed at the end.
struct ReferenceParser {
  int position = 0;
  int parity = 0;
  std::array<uint8_t, TRACKING_PACKET_SIZE> packet{};

  TrackingFeed take(uint8_t b) {
    TrackingFeed feed{false, false};
    if (b == PACKET_START) {
      position = 1;
      return feed;
    }
    if (position < 1 || position > 9) {
      position = 0;
      return feed;
    }
    packet.at(position) = b;
    if (position == 3) {
      feed.servoStep = true;
      parity = (parity + 1) % 2;
    }
    if (position == 9) {
      feed.recordReady = parity == 0;
      position = 0;
      return feed;
    }
    position += 1;
    return feed;
  }

  std::array<uint8_t, TRACKING_RECORD_SIZE> record(uint8_t pan, uint8_t tilt) const {
    return {PACKET_START,
            pan,
            tilt,
            packet[2],
            packet[3],
            static_cast<uint8_t>(packet[6] - packet[4]),
            static_cast<uint8_t>(packet[7] - packet[5]),
            packet[8],
            packet[9],
            RECORD_END};
  }
};

struct Run {
  TrackingParser parser;
  ReferenceParser reference;
  uint8_t pan = 145, tilt = 115;
  int records = 0;
  int servoSteps = 0;
  std::array<uint8_t, TRACKING_RECORD_SIZE> lastRecord{};
  uint8_t lastStepMx = 0, lastStepMy = 0;

  void feed(uint8_t b) {
    const TrackingFeed got = feedTracking(parser, b);
    const TrackingFeed expected = reference.take(b);
    FUZZ_CHECK(parser.position >= 0 && parser.position <= 9);
    FUZZ_CHECK(parser.parity == 0 || parser.parity == 1);
    FUZZ_CHECK(parser.position == reference.position);
    FUZZ_CHECK(parser.parity == reference.parity);
    FUZZ_CHECK(got.servoStep == expected.servoStep);
    FUZZ_CHECK(got.recordReady == expected.recordReady);
    if (got.servoStep) {
      ++servoSteps;
      FUZZ_CHECK(parser.mx == reference.packet[2] && parser.my == reference.packet[3]);
      lastStepMx = parser.mx;
      lastStepMy = parser.my;
    }
    if (got.recordReady) {
      ++records;
      const TrackingRecord record = makeTrackingRecord(parser, b, pan, tilt);
      FUZZ_CHECK(record.bytes == reference.record(pan, tilt));
      TrackingRecordFields fields{};
      FUZZ_CHECK(parseTrackingRecord(record.bytes.data(), &fields));
      FUZZ_CHECK(fields.pan == pan && fields.tilt == tilt && fields.mx == record.bytes[3] &&
                 fields.my == record.bytes[4] && fields.width == record.bytes[5] &&
                 fields.height == record.bytes[6] && fields.pixels == record.bytes[7] &&
                 fields.confidence == b);
      lastRecord = record.bytes;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Run run;
  // Any starting state, also a position nobody should have set.
  run.parser.position = input.ConsumeIntegralInRange<int>(-3, 14);
  run.parser.parity = input.ConsumeBool() ? 1 : 0;
  run.reference.position = run.parser.position;
  run.reference.parity = run.parser.parity;
  run.pan = input.ConsumeIntegral<uint8_t>();
  run.tilt = input.ConsumeIntegral<uint8_t>();

  std::array<std::array<uint8_t, TRACKING_PACKET_SIZE>, 2> packets;
  for (auto& packet : packets) {
    const auto b = input.ConsumeBytes<uint8_t>(9);
    std::array<uint8_t, 9> f{};
    for (size_t i = 0; i < b.size(); ++i) f[i] = b[i];
    packet = makeTrackingPacket(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    FUZZ_CHECK(packet[0] == PACKET_START);
    for (int i = 1; i < TRACKING_PACKET_SIZE; ++i) FUZZ_CHECK(packet[i] != PACKET_START);
  }

  // The garbage: whatever is left.
  const std::vector<uint8_t> garbage = input.ConsumeRemainingBytes<uint8_t>();
  for (uint8_t b : garbage) run.feed(b);

  // Recovery on two well-formed packets.
  const int recordsBefore = run.records;
  int whichRecorded = -1;
  for (int p = 0; p < 2; ++p) {
    const int stepsBefore = run.servoSteps;
    const int recordsBeforePacket = run.records;
    for (uint8_t b : packets[p]) run.feed(b);
    FUZZ_CHECK(run.servoSteps == stepsBefore + 1);
    FUZZ_CHECK(run.lastStepMx == packets[p][2] && run.lastStepMy == packets[p][3]);
    FUZZ_CHECK(run.parser.position == 0);
    if (run.records != recordsBeforePacket) whichRecorded = p;
  }
  FUZZ_CHECK(run.records == recordsBefore + 1);
  FUZZ_CHECK(whichRecorded >= 0);
  const auto& recorded = packets[whichRecorded];
  const std::array<uint8_t, TRACKING_RECORD_SIZE> expected = {
      PACKET_START,
      run.pan,
      run.tilt,
      recorded[2],
      recorded[3],
      static_cast<uint8_t>(recorded[6] - recorded[4]),
      static_cast<uint8_t>(recorded[7] - recorded[5]),
      recorded[8],
      recorded[9],
      RECORD_END};
  FUZZ_CHECK(run.lastRecord == expected);
  return 0;
}
