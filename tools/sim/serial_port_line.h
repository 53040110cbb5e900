// A simulated device on a serial port that the user names: one end of a
// null-modem pair (a virtual pair made by a driver, two USB adapters cabled
// together, or two pseudo-terminals joined by a relay), the bridge on the
// other end. The port is opened as the bridge opens its own (exclusive use,
// raw 115200 8N1, no flow control).
//
// A port that goes away (an adapter unplugged) is said on standard error
// and opened again about once a second; meanwhile reads and writes fail.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "tools/sim/device_line.h"

namespace sim {

class SerialPortLine : public DeviceLine {
 public:
  // Opens the port called name ("COM8", "\\.\COM8", "/dev/ttyUSB1", as the
  // bridge's --device takes it) for the device called device ("camera").
  // nullptr with *error the reason ("Unable to open the camera's port COM8
  // (\\.\COM8): The system cannot find the file specified").
  static std::unique_ptr<SerialPortLine> open(const std::string& device, const std::string& name,
                                              std::string* error);

  long readSome(void* buffer, size_t n, int timeoutMs) override;
  long writeSome(const void* buffer, size_t n, int timeoutMs) override;

 private:
  SerialPortLine(std::string device, std::string name, std::string path)
      : device_(std::move(device)), name_(std::move(name)), path_(std::move(path)) {}
  // The port opened and set up, or nullptr with *error.
  std::unique_ptr<platform::SerialDevice> openPort(std::string* error) const;
  // After a loss: one try to open the port again when a second has passed.
  bool reopenWhenDue();

  const std::string device_, name_, path_;
  std::unique_ptr<platform::SerialDevice> port_;
  std::chrono::steady_clock::time_point nextTry_{};
};

}  // namespace sim
