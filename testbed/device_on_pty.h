// For tests of a simulated device: the device running on a pseudo-terminal in
// this process, and the bridge's end of the line opened as the bridge opens
// it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/pty.h"
#include "platform/serial_device.h"

namespace testing_support {

class DeviceOnPty {
 public:
  // run(masterFd, stop) is the device's body.
  bool start(const std::function<void(int, const std::atomic<bool>&)>& run);
  ~DeviceOnPty();
  DeviceOnPty() = default;
  DeviceOnPty(const DeviceOnPty&) = delete;
  DeviceOnPty& operator=(const DeviceOnPty&) = delete;

  void send(const std::string& bytes);
  // Reads until what was read ends with `ending` or `count` bytes came, or
  // the bound passed; returns what was read.
  std::string readUntil(const std::string& ending,
                        std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::string readCount(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Whatever comes within quiet.
  std::string readFor(std::chrono::milliseconds quiet);

 private:
  platform::Pty pty_;
  std::unique_ptr<platform::SerialDevice> line_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
