#include "tests/support/port_on_pty.h"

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

}  // namespace testing_support
