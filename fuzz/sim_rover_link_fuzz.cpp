// Fuzz target: the simulated rover controller's reading of its line
// (RoverLinkReader) and what it does with a packet.
//
// Input: any bytes as the line delivers them, with pauses (idleFlush)
// wherever the input says, then one good packet.
//
// Properties checked:
// 1. Accounting: the events' bytes, in order, are the bytes fed, less those
//    still held, and at most 17 are held; after a pause none are.
// 2. Events: a packet is nine bytes that read as a packet; a bad packet is
//    nine bytes from a 0xFF that do not; stray bytes are one or more
//    bytes, and never nine that read as a packet.
// 3. Recovery: after a pause, or after bytes without a 0xFF among them, a
//    good packet is read as exactly that packet, at its last byte.
// 4. The controller: a packet's values are taken by their mask bits, and
//    the status report always carries its checksum.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/rover_packet.h"
#include "tools/sim/rover_link.h"

namespace {

using sim::RoverLinkEvent;

struct Link {
  sim::RoverLinkReader reader;
  std::vector<uint8_t> fed, reported;
  std::vector<RoverLinkEvent> events;
  sim::RoverState state;
  sim::RoverCounters counters;

  void take(size_t from) {
    for (size_t i = from; i < events.size(); ++i) {
      const RoverLinkEvent& event = events[i];
      FUZZ_CHECK(!event.bytes.empty());
      reported.insert(reported.end(), event.bytes.begin(), event.bytes.end());
      RoverCommand command{};
      const bool good =
          event.bytes.size() == ROVER_PACKET_SIZE && parseRoverPacket(event.bytes.data(), &command);
      switch (event.kind) {
        case RoverLinkEvent::Kind::packet: {
          FUZZ_CHECK(good);
          const sim::RoverState before = state;
          sim::applyRoverCommand(command, &state);
          FUZZ_CHECK(state.drive == static_cast<int8_t>((command.mask & MASK_DRIVE)
                                                            ? command.drive
                                                            : static_cast<uint8_t>(before.drive)));
          FUZZ_CHECK(state.pan == ((command.mask & MASK_PAN) ? command.pan : before.pan));
          FUZZ_CHECK(state.tilt == ((command.mask & MASK_TILT) ? command.tilt : before.tilt));
          ++counters.packets;
          counters.lastMask = command.mask;
          break;
        }
        case RoverLinkEvent::Kind::badPacket:
          FUZZ_CHECK(event.bytes.size() == ROVER_PACKET_SIZE);
          FUZZ_CHECK(event.bytes[0] == ROVER_PACKET_MARK && !good);
          break;
        case RoverLinkEvent::Kind::strayBytes:
          FUZZ_CHECK(event.bytes.size() < ROVER_PACKET_SIZE || !good);
          break;
      }
    }
    const auto report = sim::makeStatusReport(state, counters);
    unsigned sum = 0;
    for (int i = 0; i < sim::ROVER_STATUS_SIZE - 1; ++i) sum += report[i];
    FUZZ_CHECK(report[sim::ROVER_STATUS_SIZE - 1] == static_cast<uint8_t>(sum));
    // What was reported is what came first, in order.
    FUZZ_CHECK(reported.size() <= fed.size());
    FUZZ_CHECK(std::equal(reported.begin(), reported.end(), fed.begin()));
    FUZZ_CHECK(fed.size() - reported.size() <= 17);
    FUZZ_CHECK(reader.holdsBytes() == (fed.size() != reported.size()));
  }

  void feed(uint8_t b) {
    fed.push_back(b);
    const size_t before = events.size();
    reader.feed(b, &events);
    take(before);
  }

  void pause() {
    const size_t before = events.size();
    reader.idleFlush(&events);
    take(before);
    FUZZ_CHECK(!reader.holdsBytes());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Link link;
  const bool pauseBeforePacket = input.ConsumeBool();
  const RoverPacket packet =
      makeRoverValues(input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(), 0,
                      input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>());
  while (input.remaining_bytes() > 0) {
    const size_t run = input.ConsumeIntegralInRange<size_t>(0, 40);
    for (uint8_t b : input.ConsumeBytes<uint8_t>(run)) {
      // Without a pause before the packet, the bytes before it hold no 0xFF.
      if (!pauseBeforePacket && b == ROVER_PACKET_MARK) b = 0;
      link.feed(b);
    }
    if (input.ConsumeBool()) link.pause();
  }
  if (pauseBeforePacket) link.pause();

  std::vector<RoverLinkEvent> packets;
  for (size_t i = 0; i < ROVER_PACKET_SIZE; ++i) {
    const size_t before = link.events.size();
    link.feed(packet.bytes[i]);
    for (size_t e = before; e < link.events.size(); ++e) {
      if (link.events[e].kind == RoverLinkEvent::Kind::packet) {
        FUZZ_CHECK(i == ROVER_PACKET_SIZE - 1);
        packets.push_back(link.events[e]);
      }
    }
  }
  FUZZ_CHECK(packets.size() == 1);
  FUZZ_CHECK(std::equal(packets[0].bytes.begin(), packets[0].bytes.end(), packet.bytes.begin()));
  FUZZ_CHECK(!link.reader.holdsBytes());
  link.pause();
  return 0;
}
