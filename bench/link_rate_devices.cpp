#include "bench/link_rate_devices.h"

#include <cctype>
#include <chrono>

#include "protocol/framing.h"

namespace bench_support {

using Clock = std::chrono::steady_clock;

// The thread starts last, after the members run() uses. The packet must not be empty: run()
// divides by its size.
LinkRateCamera::LinkRateCamera(int fd, std::vector<uint8_t> packet)
    : fd_(fd), packet_(std::move(packet)), thread_([this] { run(); }) {}

LinkRateCamera::~LinkRateCamera() {
  stop_ = true;
  thread_.join();
}

void LinkRateCamera::run() {
  std::string line;
  bool streaming = false;
  long sent = 0;
  Clock::time_point streamStart;
  while (!stop_) {
    char buffer[256];
    const long got = platform::readSome(fd_, buffer, sizeof buffer, 1);
    for (long i = 0; i < got; ++i) {
      if (buffer[i] != '\r') {
        line += buffer[i];
        continue;
      }
      const bool tracking = line.size() >= 2 &&
                            std::toupper(static_cast<unsigned char>(line[0])) == 'T' &&
                            std::toupper(static_cast<unsigned char>(line[1])) == 'C';
      // Tested before tracking, so a "TC" line received mid-stream ends the stream and does not
      // restart it.
      if (streaming) {
        streaming = false;  // a carriage return ends the stream
        platform::writeAll(fd_, ":", 1);
      } else if (tracking) {
        platform::writeAll(fd_, "ACK\r", 4);
        streaming = true;
        streamStart = Clock::now();
        sent = 0;
      } else {
        platform::writeAll(fd_, "ACK\r:", 5);
      }
      line.clear();
    }
    if (!streaming) continue;
    // Keep to the line's pace against the clock, whole packets at a time.
    const double elapsedUs =
        std::chrono::duration<double, std::micro>(Clock::now() - streamStart).count();
    // For 8-byte packets, 10 ms gives 115 byte times, so 14 packets are due.
    const long due =
        static_cast<long>(elapsedUs / BYTE_TIME_US) / static_cast<long>(packet_.size());
    // Counting from the stream's start lets a late pass catch up in a burst.
    for (; sent < due; ++sent) platform::writeAll(fd_, packet_.data(), packet_.size());
  }
}

DeviceDrain::DeviceDrain(int fd) : fd_(fd), thread_([this] { run(); }) {}

DeviceDrain::~DeviceDrain() {
  stop_ = true;
  thread_.join();
}

void DeviceDrain::run() {
  char buffer[4096];
  while (!stop_) {
    const long got = platform::readSome(fd_, buffer, sizeof buffer, 10);
    if (got > 0) bytes_ += got;
  }
}

bool LinkRateRig::start(const std::vector<uint8_t>& packet, testing_support::BridgeProcess* bridge,
                        const std::vector<std::string>& bridgeArgs) {
  if (!cameraPty.open().ok || !roverPty.open().ok) return false;
  camera = std::make_unique<LinkRateCamera>(cameraPty.master(), packet);
  rover = std::make_unique<DeviceDrain>(roverPty.master());
  testing_support::BridgeOptions options;
  options.devices = {{"COM4:", cameraPty.slavePath()}, {"COM1:", roverPty.slavePath()}};
  options.extraArgs = bridgeArgs;
  return bridge->startBridge(options);
}

}  // namespace bench_support
