// The simulated rover controller's side of the link, as pure code: the
// packet reader that finds 9-byte packets in the byte stream, the values the
// controller keeps, and its status report.
//
// Reading: a packet starts with 0xFF. Bytes before a 0xFF form no packet and
// are given back as stray bytes. Nine bytes from a 0xFF that do not check
// (end mark or checksum) are tried again from each later 0xFF among them, so
// a stray 0xFF in front of a good packet costs only that byte; when no later
// start can give a good packet either, the nine bytes are a bad packet.
// Bytes that wait for more input are given back once the line has been idle
// (idleFlush), so a short burst that never completes is still reported; a
// run of stray bytes is given back at the latest once 17 are held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/rover_packet.h"

namespace sim {

struct RoverLinkEvent {
  enum class Kind { packet, badPacket, strayBytes };
  Kind kind;
  std::vector<uint8_t> bytes;  // the 9 packet bytes, or the stray bytes
};

class RoverLinkReader {
 public:
  // Takes one byte from the line; appends what it completes to *events.
  void feed(uint8_t byte, std::vector<RoverLinkEvent>* events);
  // The line has gone quiet: everything still held is reported (a 9-byte
  // frame from 0xFF as a bad packet, fewer bytes as stray bytes).
  void idleFlush(std::vector<RoverLinkEvent>* events);
  bool holdsBytes() const { return !pending_.empty(); }

 private:
  // Reports what the held bytes decide; with final, nothing waits.
  void settle(bool final, std::vector<RoverLinkEvent>* events);
  void take(RoverLinkEvent::Kind kind, size_t n, std::vector<RoverLinkEvent>* events);
  std::vector<uint8_t> pending_;  // at most 17 bytes: a frame and the one that may start at its end
};

// What the controller keeps. Drive and steering are signed (steering -17 is
// sent as 0xEF); pan and tilt are servo positions 0..255.
struct RoverState {
  int8_t drive = 0;
  int8_t steering = 0;
  uint8_t spare = 0;
  uint8_t pan = 128;
  uint8_t tilt = 128;
};

// Counters kept for the status report.
struct RoverCounters {
  uint32_t packets = 0;         // good packets, status requests included
  uint16_t badPackets = 0;      // saturating
  uint16_t strayBytes = 0;      // saturating
  uint16_t statusRequests = 0;  // saturating
  uint8_t lastMask = 0;
};

// Takes the values whose mask bit is set. True when drive, steering, pan or
// tilt changed (the spare byte is kept but not reported as a change).
bool applyRoverCommand(const RoverCommand& command, RoverState* state);

// A packet whose mask is 0 carries no value: it asks for the status report.
inline bool isStatusRequest(const RoverCommand& command) { return command.mask == 0; }

// 31 bytes: the bridge relays an answer once its 31st byte has come, so a
// report of this size reaches the client whole and leaves nothing behind.
constexpr int ROVER_STATUS_SIZE = 31;
// The fixed-size status report (layout in tools/sim/README.md):
//   0 'R', 1 'S', 2 drive, 3 steering, 4 spare, 5 pan, 6 tilt, 7 last mask,
//   8..11 good packets (big-endian), 12..13 bad packets, 14..15 stray bytes,
//   16..17 status requests, 18..29 zero, 30 sum of bytes 0..29 modulo 256.
std::array<uint8_t, ROVER_STATUS_SIZE> makeStatusReport(const RoverState& state,
                                                        const RoverCounters& counters);

}  // namespace sim
