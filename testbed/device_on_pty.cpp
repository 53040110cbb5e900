#include "testbed/device_on_pty.h"

namespace testing_support {

bool DeviceOnPty::start(const std::function<void(int, const std::atomic<bool>&)>& run) {
  if (!pty_.open(true).ok) return false;
  int error = 0;
  line_ = platform::SerialDevice::open(pty_.slavePath(), &error);
  if (!line_ || !line_->configureLine().ok) return false;
  const int fd = pty_.master();
  thread_ = std::thread([this, run, fd] { run(fd, stop_); });
  return true;
}

DeviceOnPty::~DeviceOnPty() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void DeviceOnPty::send(const std::string& bytes) {
  for (const char c : bytes) line_->writeByte(static_cast<uint8_t>(c), 1000);
}

std::string DeviceOnPty::readUntil(const std::string& ending, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string got;
  while (std::chrono::steady_clock::now() < deadline) {
    uint8_t byte;
    if (line_->readByte(&byte, 12) == 1) {
      got.push_back(static_cast<char>(byte));
      if (got.size() >= ending.size() &&
          got.compare(got.size() - ending.size(), ending.size(), ending) == 0)
        break;
    }
  }
  return got;
}

std::string DeviceOnPty::readCount(size_t count, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string got;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    uint8_t byte;
    if (line_->readByte(&byte, 12) == 1) got.push_back(static_cast<char>(byte));
  }
  return got;
}

std::string DeviceOnPty::readFor(std::chrono::milliseconds quiet) {
  const auto deadline = std::chrono::steady_clock::now() + quiet;
  std::string got;
  while (std::chrono::steady_clock::now() < deadline) {
    uint8_t byte;
    if (line_->readByte(&byte, 12) == 1) got.push_back(static_cast<char>(byte));
  }
  return got;
}

}  // namespace testing_support
