#include "tools/sim/rover_device.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol/hex_bytes.h"
#include "tools/sim/event_log.h"
#include "tools/sim/paced_writer.h"
#include "tools/sim/rover_link.h"

namespace sim {

namespace {

// A burst that has stopped for this long without completing a packet is
// reported as it stands. The bridge writes a packet byte by byte, so gaps of
// a few milliseconds inside one packet are normal; this is well above them.
constexpr int IDLE_FLUSH_MS = 100;
// Also the unit of the idle count: five empty reads in a row make the 100 ms after which held
// bytes are flushed.
constexpr int POLL_MS = 20;

std::string stateLine(const RoverState& state) {
  return "rover state drive=" + std::to_string(state.drive) +
         " steer=" + std::to_string(state.steering) + " pan=" + std::to_string(state.pan) +
         " tilt=" + std::to_string(state.tilt);
}

// Adds in size_t, so the sum does not wrap before the test: 65530 + 10 gives 65535, not 4.
uint16_t saturatingAdd(uint16_t value, size_t n) {
  const size_t sum = value + n;
  return sum > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(sum);
}

}  // namespace

void runRoverDevice(const RoverDeviceOptions& options, SharedServos* servos,
                    const std::atomic<bool>& stop) {
  PacedWriter writer(*options.line, options.paced, stop);
  writer.tapTo(options.wire);
  RoverLinkReader reader;
  RoverState state;
  RoverCounters counters;
  if (servos) {
    servos->pan.store(state.pan);
    servos->tilt.store(state.tilt);
  }
  std::vector<RoverLinkEvent> events;
  int idleMs = 0;
  while (!stop.load()) {
    uint8_t input[256];
    const long got = options.line->readSome(input, sizeof input, POLL_MS);
    if (got < 0) {
      // The line failed; keep to the stop rule and try again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
      continue;
    }
    events.clear();
    if (got == 0) {
      idleMs += POLL_MS;
      if (idleMs >= IDLE_FLUSH_MS && reader.holdsBytes()) reader.idleFlush(&events);
    } else {
      idleMs = 0;
      options.wire.read(input, static_cast<size_t>(got));
      for (long i = 0; i < got; ++i) reader.feed(input[i], &events);
    }
    for (const RoverLinkEvent& event : events) {
      const std::string hex = hexBytes(event.bytes.data(), event.bytes.size());
      switch (event.kind) {
        case RoverLinkEvent::Kind::strayBytes:
          counters.strayBytes = saturatingAdd(counters.strayBytes, event.bytes.size());
          printEvent("rover bytes " + hex);
          break;
        case RoverLinkEvent::Kind::badPacket:
          counters.badPackets = saturatingAdd(counters.badPackets, 1);
          printEvent("rover bad packet " + hex);
          break;
        case RoverLinkEvent::Kind::packet: {
          printEvent("rover packet " + hex);
          RoverCommand command{};
          parseRoverPacket(event.bytes.data(), &command);
          ++counters.packets;
          counters.lastMask = command.mask;
          if (isStatusRequest(command)) {
            counters.statusRequests = saturatingAdd(counters.statusRequests, 1);
            if (!options.silent) {
              const auto report = makeStatusReport(state, counters);
              writer.write(
                  std::string_view(reinterpret_cast<const char*>(report.data()), report.size()));
            }
          } else if (applyRoverCommand(command, &state)) {
            if (servos) {
              servos->pan.store(state.pan);
              servos->tilt.store(state.tilt);
            }
            printEvent(stateLine(state));
          }
          break;
        }
      }
    }
  }
}

}  // namespace sim
