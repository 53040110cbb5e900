// Fuzz target: the parser of the camera's tracking stream.
//
// Input: any bytes as the camera's stream (garbage, packets cut anywhere,
// bytes of 255 inside packets), then two well-formed packets.
//
// Properties checked:
// 1. State: after every byte the parser equals a plain reference model
//    written from the packet table (position, parity, the saved fields) and
//    answers the same (servo step, record); its position stays 0..9.
// 2. Recovery: after any garbage, two well-formed packets (no data byte of
//    255) give exactly two servo steps with their own mx and my, and exactly
//    one record, which carries the fields of the one of the two it belongs
//    to (which one depends on the parity the garbage left).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "camera/tracking_record.h"

namespace {

#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                            \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

struct Model {
  int position = 0, parity = 0;
  uint8_t mx = 0, my = 0, x1 = 0, y1 = 0, width = 0, height = 0, pixels = 0;

  TrackingFeed feed(uint8_t byte) {
    TrackingFeed out{false, false};
    if (byte == 255) {
      position = 1;
      return out;
    }
    switch (position) {
      case 0: return out;
      case 1: position = 2; return out;
      case 2: mx = byte; position = 3; return out;
      case 3:
        my = byte;
        out.servoStep = true;
        parity = (parity + 1) % 2;
        position = 4;
        return out;
      case 4: x1 = byte; position = 5; return out;
      case 5: y1 = byte; position = 6; return out;
      case 6: width = static_cast<uint8_t>((byte - x1 + 256) % 256); position = 7; return out;
      case 7: height = static_cast<uint8_t>((byte - y1 + 256) % 256); position = 8; return out;
      case 8: pixels = byte; position = 9; return out;
      default:  // 9: confidence
        out.recordReady = parity == 0;
        position = 0;
        return out;
    }
  }
};

void checkSame(const TrackingParser& parser, const Model& model, TrackingFeed got, TrackingFeed want) {
  CHECK(parser.position >= 0 && parser.position <= 9);
  CHECK(parser.position == model.position);
  CHECK(parser.parity == model.parity);
  CHECK(got.servoStep == want.servoStep);
  CHECK(got.recordReady == want.recordReady);
  if (model.position > 2 || want.servoStep) CHECK(parser.mx == model.mx);
  if (model.position > 3) CHECK(parser.my == model.my);
  if (model.position > 6) CHECK(parser.width == model.width);
  if (model.position > 7) CHECK(parser.height == model.height);
  if (want.recordReady) CHECK(parser.pixels == model.pixels);
}

uint8_t dataByte(FuzzedDataProvider& data) { return data.ConsumeIntegralInRange<uint8_t>(0, 254); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  // Two packets first (taken from the input's start), then the garbage.
  uint8_t fields[2][9];
  for (auto& packet : fields) {
    for (uint8_t& field : packet) field = dataByte(data);
  }
  const std::vector<uint8_t> garbage = data.ConsumeRemainingBytes<uint8_t>();

  TrackingParser parser;
  Model model;
  for (uint8_t byte : garbage) {
    const TrackingFeed want = model.feed(byte);
    checkSame(parser, model, feedTracking(parser, byte), want);
  }

  int steps = 0, records = 0;
  for (int p = 0; p < 2; ++p) {
    const uint8_t* f = fields[p];  // type, mx, my, x1, y1, x2, y2, pixels, confidence
    const uint8_t stream[10] = {255, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
    for (uint8_t byte : stream) {
      const TrackingFeed want = model.feed(byte);
      const TrackingFeed got = feedTracking(parser, byte);
      checkSame(parser, model, got, want);
      if (got.servoStep) {
        ++steps;
        CHECK(parser.mx == f[1] && parser.my == f[2]);
      }
      if (got.recordReady) {
        ++records;
        const TrackingRecord record = makeTrackingRecord(parser, byte, 145, 115);
        const uint8_t expected[10] = {255,  145, 115, f[1], f[2], static_cast<uint8_t>(f[5] - f[3]),
                                      static_cast<uint8_t>(f[6] - f[4]), f[7], f[8], 13};
        for (int i = 0; i < 10; ++i) CHECK(record.bytes[i] == expected[i]);
      }
    }
  }
  CHECK(steps == 2);
  CHECK(records == 1);
  return 0;
}
