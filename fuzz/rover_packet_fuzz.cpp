// Fuzz target: the rover packet as the controller reads it
// (parseRoverPacket), against the packets the bridge and the tools build.
//
// Input: nine bytes to read, then values for the packet builders.
//
// Properties checked:
// 1. Reading: nine bytes are a packet exactly when both marks are 0xFF and
//    byte 7 is the sum of bytes 1..6 modulo 256; then the fields are bytes
//    1..6 as sent. A packet read with a null result says the same.
// 2. Building: every packet the builders make reads back, with the values'
//    low 8 bits and a mask that marks exactly the non-zero values
//    (makeRoverValues), the drive or steering value alone, or the bytes as
//    given (makeRoverPacket). Changing any one byte of a packet makes it
//    no packet: a mark is lost, or the sum no longer matches.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "fuzz/fuzz_check.h"
#include "protocol/rover_packet.h"

namespace {

bool readsAs(const RoverPacket& packet, const RoverCommand& expected) {
  RoverCommand got{};
  if (!parseRoverPacket(packet.bytes.data(), &got)) return false;
  return got.drive == expected.drive && got.steering == expected.steering &&
         got.spare == expected.spare && got.pan == expected.pan && got.tilt == expected.tilt &&
         got.mask == expected.mask;
}

uint8_t low(int value) { return static_cast<uint8_t>(value & 0xFF); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::array<uint8_t, ROVER_PACKET_SIZE> bytes{};
  for (uint8_t& b : bytes) b = input.ConsumeIntegral<uint8_t>();
  // Most fuzzed frames fail the marks at once; these keep the checksum's
  // rule in play too.
  if (input.ConsumeBool()) bytes[0] = bytes[8] = ROVER_PACKET_MARK;

  unsigned sum = 0;
  for (int i = 1; i <= 6; ++i) sum += bytes[i];
  const bool wellFormed = bytes[0] == ROVER_PACKET_MARK && bytes[8] == ROVER_PACKET_MARK &&
                          bytes[7] == static_cast<uint8_t>(sum);
  FUZZ_CHECK(roverChecksum(bytes.data()) == static_cast<uint8_t>(sum));
  RoverCommand command{};
  FUZZ_CHECK(parseRoverPacket(bytes.data(), &command) == wellFormed);
  FUZZ_CHECK(parseRoverPacket(bytes.data(), nullptr) == wellFormed);
  if (wellFormed) {
    FUZZ_CHECK(command.drive == bytes[1] && command.steering == bytes[2] &&
               command.spare == bytes[3] && command.pan == bytes[4] && command.tilt == bytes[5] &&
               command.mask == bytes[6]);
  }

  std::array<int, 6> v{};
  for (int& value : v) value = input.ConsumeIntegral<int>();
  const RoverPacket values = makeRoverValues(v[0], v[1], v[2], v[3], v[4]);
  const uint8_t mask = (low(v[0]) ? MASK_DRIVE : 0) | (low(v[1]) ? MASK_STEERING : 0) |
                       (low(v[2]) ? MASK_SPARE : 0) | (low(v[3]) ? MASK_PAN : 0) |
                       (low(v[4]) ? MASK_TILT : 0);
  FUZZ_CHECK(readsAs(values, {low(v[0]), low(v[1]), low(v[2]), low(v[3]), low(v[4]), mask}));
  FUZZ_CHECK(readsAs(makeRoverPacket(v[0], v[1], v[2], v[3], v[4], v[5]),
                     {low(v[0]), low(v[1]), low(v[2]), low(v[3]), low(v[4]), low(v[5])}));
  FUZZ_CHECK(readsAs(makeDrivePacket(v[0]), {low(v[0]), 0, 0, 0, 0, MASK_DRIVE}));
  FUZZ_CHECK(readsAs(makeSteerPacket(v[1]), {0, low(v[1]), 0, 0, 0, MASK_STEERING}));

  // One byte changed: still a packet only when the marks and the sum hold.
  RoverPacket changed = values;
  const int at = input.ConsumeIntegralInRange<int>(0, ROVER_PACKET_SIZE - 1);
  const uint8_t to = input.ConsumeIntegral<uint8_t>();
  if (changed.bytes[at] != to) {
    changed.bytes[at] = to;
    FUZZ_CHECK(!parseRoverPacket(changed.bytes.data(), nullptr));
  }
  return 0;
}
