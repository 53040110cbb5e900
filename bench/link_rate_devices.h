// Devices played by the benchmarks at the link's full rate, beyond what the
// simulated camera sends: a camera that streams one packet back to back at
// 115200 baud, and a device end that reads and counts whatever it is sent.
// Both run on a thread of their own over a pseudo-terminal's master side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.h"
#include "testbed/processes.h"

namespace bench_support {

constexpr double BYTE_TIME_US = 1e6 * 10 / 115200;  // 8N1: ten bits a byte

// A camera that answers every command line with "ACK\r:" and, after a
// tracking command ("TC", any case), answers "ACK\r" and streams packet at
// the line's full pace until a carriage return comes; then ':'.
class LinkRateCamera {
 public:
  LinkRateCamera(int fd, std::vector<uint8_t> packet);
  ~LinkRateCamera();
  LinkRateCamera(const LinkRateCamera&) = delete;
  LinkRateCamera& operator=(const LinkRateCamera&) = delete;

 private:
  void run();
  const int fd_;
  const std::vector<uint8_t> packet_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads and counts whatever arrives on fd until destroyed.
class DeviceDrain {
 public:
  explicit DeviceDrain(int fd);
  ~DeviceDrain();
  DeviceDrain(const DeviceDrain&) = delete;
  DeviceDrain& operator=(const DeviceDrain&) = delete;
  long bytes() const { return bytes_.load(); }

 private:
  void run();
  const int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<long> bytes_{0};
  std::thread thread_;
};

// The bridge wired to a LinkRateCamera streaming packet and to a rover
// DeviceDrain, on pseudo-terminals of this process.
struct LinkRateRig {
  platform::Pty cameraPty, roverPty;
  std::unique_ptr<LinkRateCamera> camera;
  std::unique_ptr<DeviceDrain> rover;

  // False when a pseudo-terminal or the bridge could not be had. bridgeArgs
  // go to the bridge after its devices (e.g. --record FILE).
  bool start(const std::vector<uint8_t>& packet, testing_support::BridgeProcess* bridge,
             const std::vector<std::string>& bridgeArgs = {});
};

}  // namespace bench_support
