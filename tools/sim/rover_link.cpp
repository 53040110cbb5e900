#include "tools/sim/rover_link.h"

namespace sim {

namespace {

// The most the reader holds: a frame and the one that may start at its end.
// A run of stray bytes that long is given back without waiting for its end.
constexpr size_t HELD_LIMIT = 2 * ROVER_PACKET_SIZE - 1;

}  // namespace

void RoverLinkReader::feed(uint8_t byte, std::vector<RoverLinkEvent>* events) {
  pending_.push_back(byte);
  settle(false, events);
}

void RoverLinkReader::idleFlush(std::vector<RoverLinkEvent>* events) { settle(true, events); }

// n must lie between 1 and pending_.size(): 0 would let settle loop without progress, and more
// would read past the end. The bytes are copied into the event before the erase drops them.
void RoverLinkReader::take(RoverLinkEvent::Kind kind, size_t n,
                           std::vector<RoverLinkEvent>* events) {
  events->push_back({kind, std::vector<uint8_t>(pending_.begin(), pending_.begin() + n)});
  pending_.erase(pending_.begin(), pending_.begin() + n);
}

void RoverLinkReader::settle(bool final, std::vector<RoverLinkEvent>* events) {
  using Kind = RoverLinkEvent::Kind;
  while (!pending_.empty()) {
    if (pending_[0] != ROVER_PACKET_MARK) {
      size_t start = 1;
      while (start < pending_.size() && pending_[start] != ROVER_PACKET_MARK) ++start;
      // More stray bytes may follow, to be given back as one run.
      if (start == pending_.size() && !final && start < HELD_LIMIT) return;
      take(Kind::strayBytes, start, events);
      continue;
    }
    if (pending_.size() < ROVER_PACKET_SIZE) {
      if (!final) return;
      take(Kind::strayBytes, pending_.size(), events);
      return;
    }
    if (parseRoverPacket(pending_.data(), nullptr)) {
      take(Kind::packet, ROVER_PACKET_SIZE, events);
      continue;
    }
    // The frame from byte 0 is bad. A later 0xFF inside it may start a good
    // packet; then only the bytes before it are stray.
    size_t goodStart = 0;
    bool mustWait = false;
    for (size_t k = 1; k < ROVER_PACKET_SIZE && goodStart == 0 && !mustWait; ++k) {
      if (pending_[k] != ROVER_PACKET_MARK) continue;
      if (pending_.size() < k + ROVER_PACKET_SIZE) {
        mustWait = !final;
      } else if (parseRoverPacket(pending_.data() + k, nullptr)) {
        goodStart = k;
      }
    }
    if (mustWait) return;
    if (goodStart > 0) {
      take(Kind::strayBytes, goodStart, events);
    } else {
      take(Kind::badPacket, ROVER_PACKET_SIZE, events);
    }
  }
}

bool applyRoverCommand(const RoverCommand& command, RoverState* state) {
  // A full copy, since the fields are overwritten in place. Comparing afterwards makes a masked
  // value equal to the old one count as no change.
  const RoverState before = *state;
  if (command.mask & MASK_DRIVE) state->drive = static_cast<int8_t>(command.drive);
  if (command.mask & MASK_STEERING) state->steering = static_cast<int8_t>(command.steering);
  if (command.mask & MASK_SPARE) state->spare = command.spare;
  if (command.mask & MASK_PAN) state->pan = command.pan;
  if (command.mask & MASK_TILT) state->tilt = command.tilt;
  return before.drive != state->drive || before.steering != state->steering ||
         before.pan != state->pan || before.tilt != state->tilt;
}

std::array<uint8_t, ROVER_STATUS_SIZE> makeStatusReport(const RoverState& state,
                                                        const RoverCounters& counters) {
  std::array<uint8_t, ROVER_STATUS_SIZE> report{};
  report[0] = 'R';
  report[1] = 'S';
  report[2] = static_cast<uint8_t>(state.drive);
  report[3] = static_cast<uint8_t>(state.steering);
  report[4] = state.spare;
  report[5] = state.pan;
  report[6] = state.tilt;
  report[7] = counters.lastMask;
  // Most significant byte first: the shifts are 24, 16, 8 and 0, so 0x01020304 is stored as 01 02
  // 03 04.
  for (int i = 0; i < 4; ++i)
    report[8 + i] = static_cast<uint8_t>(counters.packets >> (24 - 8 * i));
  auto put16 = [&](int at, uint16_t value) {
    report[at] = static_cast<uint8_t>(value >> 8);
    report[at + 1] = static_cast<uint8_t>(value);
  };
  put16(12, counters.badPackets);
  put16(14, counters.strayBytes);
  put16(16, counters.statusRequests);
  // Must follow all the other writes, since it covers bytes 0 to 29. The cast keeps the low byte
  // of the sum.
  unsigned sum = 0;
  for (int i = 0; i < 30; ++i) sum += report[i];
  report[30] = static_cast<uint8_t>(sum);
  return report;
}

}  // namespace sim
