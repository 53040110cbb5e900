// For in-process tests of the bridge's serial side: one of its ports opened
// as the bridge opens it, on the slave side of a pseudo-terminal whose master
// the test holds to play the device, and put in the bridge's global
// (cameraPort or roverPort) while the test runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pty.h"
#include "serial/serial_port.h"

namespace testing_support {

class PortOnPty {
 public:
  PortOnPty() = default;
  ~PortOnPty() { close(); }
  PortOnPty(const PortOnPty&) = delete;
  PortOnPty& operator=(const PortOnPty&) = delete;

  // Opens the pseudo-terminal and the port and stores the port in slot;
  // false when either did not open.
  bool open(std::atomic<std::shared_ptr<SerialPort>>& slot);
  // Empties the slot and closes the port (again: nothing).
  void close();

  const std::shared_ptr<SerialPort>& port() const { return port_; }
  // The device's end of the line.
  int master() const { return pty_.master(); }

 private:
  platform::Pty pty_;
  std::shared_ptr<SerialPort> port_;
  std::atomic<std::shared_ptr<SerialPort>>* slot_ = nullptr;
};

// Reads from a pseudo-terminal's master until n bytes came or ten seconds
// passed: what the device received.
std::vector<uint8_t> readFromMaster(int master, size_t n);

}  // namespace testing_support
