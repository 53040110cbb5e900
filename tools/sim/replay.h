// The devices' side of a recording, played back: the camera and the rover
// answer as they did when the recording was made.
//
// Each answer (a read the bridge made from the device) goes out once the
// bridge has sent the device as many bytes as it had before that answer in
// the recording, and then after the recorded pause: the time from the later
// of the bridge's last write before it and the device's previous answer.
// So the bridge gets the same bytes in the same rhythm as long as it asks
// the same questions; a bridge that asks less waits for answers that never
// come, as it would on a silent device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/sim/device_line.h"
#include "tools/sim/wire_log.h"

namespace sim {

struct ReplayStep {
  uint64_t sentBefore;  // bytes the bridge had written to the device before it
  uint64_t pauseNs;     // after the later of that write and the previous answer
  std::vector<uint8_t> bytes;
};

struct ReplayScript {
  std::vector<ReplayStep> camera, rover;
};

// Reads the recording; false with *error ("FILE: offset 1234: record cut
// short") on a file that cannot be read or is damaged anywhere.
bool loadReplay(const std::string& path, ReplayScript* out, std::string* error);

// Plays one device's steps on its line until they are done and stop
// is set. Every byte read from the bridge goes to onInput (as it comes);
// "replay <name> done" is printed when the last answer has gone out.
void runReplayDevice(DeviceLine& line, const char* name, const std::vector<ReplayStep>& steps,
                     const WireTap& wire,
                     const std::function<void(const uint8_t*, size_t)>& onInput,
                     const std::atomic<bool>& stop);

}  // namespace sim
