#include "testbed/port_on_pty.h"

#include <chrono>

namespace testing_support {

bool PortOnPty::open(std::atomic<std::shared_ptr<SerialPort>>& slot) {
  if (!pty_.open().ok) return false;
  port_ = openPort(pty_.slavePath());
  if (!port_->isOpen.load()) return false;
  slot_ = &slot;
  slot.store(port_);
  return true;
}

void PortOnPty::close() {
  if (slot_ != nullptr) slot_->store({});
  slot_ = nullptr;
  if (port_) closePort(port_.get());
}

std::vector<uint8_t> readFromMaster(int master, size_t n) {
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    uint8_t buffer[512];
    const long count = platform::readSome(master, buffer, sizeof buffer, 100);
    if (count < 0) break;
    got.insert(got.end(), buffer, buffer + count);
  }
  return got;
}

}  // namespace testing_support
