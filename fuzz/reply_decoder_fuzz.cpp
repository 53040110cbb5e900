// Fuzz target: the client side's reading of what the bridge sends
// (ReplyDecoder), which marlquin-client and marlquin-web use.
//
// Input: any bytes as debris on the connection, then a well-formed stream
// made by the bridge's own encoder: framed replies (beginReply,
// appendReplyByte, endReply), status messages and text bytes.
//
// Properties checked:
// 1. State: after every byte the events, the reply, the text byte, the
//    stray-ESCAPE count and whether a frame is open equal those of a plain
//    reference model written from the rules.
// 2. Round trip: when the debris leaves no frame open, the well-formed
//    stream decodes into exactly its items, in order: each reply's payload
//    (a status message as its one code byte) and each text byte, with no
//    stray ESCAPE.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/framing.h"

namespace {

struct ReferenceDecoder {
  enum { Outside, SawEscape, Inside, InsideEscape } state = Outside;
  std::vector<uint8_t> reply, pending;
  uint8_t text = 0;
  int strayEscapes = 0;

  ReplyDecoder::Event take(uint8_t b) {
    using Event = ReplyDecoder::Event;
    if (state == SawEscape) {
      if (b == TERMINATOR) {
        state = Inside;
        pending.clear();
        return Event::None;
      }
      ++strayEscapes;
      state = Outside;  // and b is taken afresh below
    }
    switch (state) {
      case Outside:
        if (b == ESCAPE) {
          state = SawEscape;
          return Event::None;
        }
        text = b;
        return Event::Text;
      case Inside:
        if (b == ESCAPE) {
          state = InsideEscape;
        } else {
          pending.push_back(b);
        }
        return Event::None;
      case InsideEscape:
        if (b == TERMINATOR) {
          state = Outside;
          reply = pending;
          pending.clear();
          return Event::Reply;
        }
        pending.push_back(ESCAPE);
        if (b != ESCAPE) pending.push_back(b);
        state = Inside;
        return Event::None;
      case SawEscape:
        break;
    }
    return Event::None;
  }
};

// One thing the bridge sends: a reply (a status message is a one-byte one)
// or a text byte.
struct Item {
  bool isText = false;
  uint8_t text = 0;
  std::vector<uint8_t> payload;
};

struct Reading {
  ReplyDecoder decoder;
  ReferenceDecoder reference;
  std::vector<Item> got;

  void feed(uint8_t b) {
    const ReplyDecoder::Event event = decoder.feed(b);
    FUZZ_CHECK(event == reference.take(b));
    FUZZ_CHECK(decoder.insideFrame() == (reference.state != ReferenceDecoder::Outside));
    FUZZ_CHECK(decoder.strayEscapes() == reference.strayEscapes);
    if (event == ReplyDecoder::Event::Reply) {
      FUZZ_CHECK(decoder.reply() == reference.reply);
      got.push_back({false, 0, decoder.reply()});
    } else if (event == ReplyDecoder::Event::Text) {
      FUZZ_CHECK(decoder.text() == reference.text);
      got.push_back({true, decoder.text(), {}});
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Reading reading;
  const size_t debrisSize = input.ConsumeIntegralInRange<size_t>(0, 600);
  for (uint8_t b : input.ConsumeBytes<uint8_t>(debrisSize)) reading.feed(b);
  const bool atBoundary = !reading.decoder.insideFrame();
  const int straysBefore = reading.decoder.strayEscapes();
  const size_t itemsBefore = reading.got.size();

  std::vector<Item> sent;
  std::vector<uint8_t> stream;
  while (input.remaining_bytes() > 0) {
    const int kind = input.ConsumeIntegralInRange<int>(0, 2);
    if (kind == 0) {
      // The bridge never sends 0xFF as text.
      uint8_t b = input.ConsumeIntegral<uint8_t>();
      if (b == ESCAPE) b = 'x';
      sent.push_back({true, b, {}});
      stream.push_back(b);
    } else if (kind == 1) {
      // A status message's code is not escaped; the bridge's are 1..3.
      const auto code =
          input.ConsumeIntegralInRange<uint8_t>(STATUS_PARSE_FAILED, STATUS_FLUSH_DONE);
      const auto status = statusMessage(code);
      sent.push_back({false, 0, {code}});
      stream.insert(stream.end(), status.begin(), status.end());
    } else {
      FramedReply reply;
      beginReply(reply);
      Item item;
      const size_t length = input.ConsumeIntegralInRange<size_t>(0, FRAMED_REPLY_CAPACITY);
      for (uint8_t b : input.ConsumeBytes<uint8_t>(length)) {
        if (!appendReplyByte(reply, b)) break;
        item.payload.push_back(b);
      }
      endReply(reply);
      FUZZ_CHECK(reply.length >= 4 && reply.length <= FRAMED_REPLY_CAPACITY);
      sent.push_back(item);
      stream.insert(stream.end(), reply.bytes, reply.bytes + reply.length);
    }
  }
  for (uint8_t b : stream) reading.feed(b);

  if (!atBoundary) return 0;
  FUZZ_CHECK(reading.decoder.strayEscapes() == straysBefore);
  FUZZ_CHECK(!reading.decoder.insideFrame());
  FUZZ_CHECK(reading.got.size() - itemsBefore == sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const Item& got = reading.got[itemsBefore + i];
    FUZZ_CHECK(got.isText == sent[i].isText);
    FUZZ_CHECK(got.isText ? got.text == sent[i].text : got.payload == sent[i].payload);
  }
  return 0;
}
