#include "tools/sim/serial_port_line.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "platform/device_map.h"
#include "platform/sys_error.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto REOPEN_EVERY = std::chrono::seconds(1);
// A write goes out in pieces of about 11 ms of the line at 115200 baud, each
// with a wait of its own, so that a long frame on a real line never meets
// a time-out and a stalled piece costs little.
constexpr size_t WRITE_PIECE = 128;
// A piece is given up when the line has taken nothing of it for this long
// (a reader that keeps up never comes near it). Longer than a caller's wait:
// the system does not say how much of a piece that timed out went out, so
// it is kept rare.
constexpr int WRITE_STALL_MS = 1000;

// The system's reason, and what the user may look at when there is a hint
// for it ("Access is denied (is another program using the port?)").
std::string reasonWithHint(int error) {
  const std::string hint = platform::serialErrorHint(error);
  return platform::errorReason(error) + (hint.empty() ? "" : " " + hint);
}

}  // namespace

std::unique_ptr<platform::SerialDevice> SerialPortLine::openPort(std::string* error) const {
  const std::string named = path_ == name_ ? name_ : name_ + " (" + path_ + ")";
  int code = 0;
  std::unique_ptr<platform::SerialDevice> port = platform::SerialDevice::open(path_, &code);
  if (!port) {
    *error = "Unable to open the " + device_ + "'s port " + named + ": " + reasonWithHint(code);
    return nullptr;
  }
  const platform::SysResult configured = port->configureLine();
  if (!configured.ok) {
    *error = "Unable to set up the " + device_ + "'s port " + named +
             " as a serial line: " + reasonWithHint(configured.error);
    return nullptr;
  }
  return port;
}

std::unique_ptr<SerialPortLine> SerialPortLine::open(const std::string& device,
                                                     const std::string& name, std::string* error) {
  std::unique_ptr<SerialPortLine> line(
      new SerialPortLine(device, name, platform::devicePath(name)));
  line->port_ = line->openPort(error);
  if (!line->port_) return nullptr;
  return line;
}

bool SerialPortLine::reopenWhenDue() {
  const Clock::time_point now = Clock::now();
  if (now < nextTry_) return false;
  nextTry_ = now + REOPEN_EVERY;
  std::string error;
  port_ = openPort(&error);
  if (!port_) return false;
  std::fprintf(stderr, "marlquin-sim: the %s's port %s is back\n", device_.c_str(), name_.c_str());
  return true;
}

long SerialPortLine::readSome(void* buffer, size_t n, int timeoutMs) {
  if (!port_ && !reopenWhenDue()) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  switch (port_->waitForInput(deadline)) {
    case platform::SerialDevice::LineWait::Input: {
      const int size = static_cast<int>(std::min<size_t>(n, INT_MAX));
      const int got = port_->readReady(static_cast<uint8_t*>(buffer), size);
      if (got >= 0) return got;
      break;
    }
    case platform::SerialDevice::LineWait::Lost:
      break;
    default:
      return 0;
  }
  std::fprintf(stderr, "marlquin-sim: the %s's port %s is lost: %s; opening it again\n",
               device_.c_str(), name_.c_str(), port_->lostReason().c_str());
  port_.reset();
  nextTry_ = Clock::now() + REOPEN_EVERY;
  return -1;
}

long SerialPortLine::writeSome(const void* buffer, size_t n, int timeoutMs) {
  if (!port_) return -1;
  const size_t piece = std::min(n, WRITE_PIECE);
  const bool written =
      port_->writeBytes(static_cast<const uint8_t*>(buffer), static_cast<int>(piece),
                        std::max(timeoutMs, WRITE_STALL_MS));
  return written ? static_cast<long>(piece) : 0;
}

}  // namespace sim
