// A bench for the camera completions in the unit tests: a camera on a real
// pseudo-terminal as cameraPort, real loopback clients on the debug, dump
// and tracking ports, and a com2_queue that nobody drains, so a test can
// look at what was queued for the rover. Everything is put back on
// destruction (globals released, stop flags and servo positions reset).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "platform/device_map.h"
#include "platform/pty.h"
#include "protocol/frame_format.h"
#include "state/bridge_state.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/wait_until.h"

namespace camera_test {

using Bytes = std::vector<uint8_t>;
using testing_support::LoopbackClient;
using testing_support::waitUntil;

class CameraRig {
 public:
  CameraRig() {
    stopDump.clearForRequest();
    stopTrack.clearForRequest();
    shutdownFlag = false;
    panPosition = 145;
    tiltPosition = 115;
  }
  ~CameraRig() {
    if (auto port = cameraPort.exchange(nullptr)) closePort(port.get());
    // Later tests in this process see the camera's usual device again.
    if (!previousPath_.empty()) platform::mapDevice(CAMERA_DEVICE, previousPath_);
    for (auto* ref : {&debugPort, &dumpClient, &trackClient}) {
      if (auto port = ref->exchange(nullptr)) closeClientPort(port.get());
    }
    com2_queue.store(nullptr);
    stopDump.clearForRequest();
    stopTrack.clearForRequest();
    shutdownFlag = false;
    panPosition = 145;
    tiltPosition = 115;
  }
  CameraRig(const CameraRig&) = delete;
  CameraRig& operator=(const CameraRig&) = delete;

  // The camera on a pty as "COM4:".
  bool openCamera() {
    if (!camera_.open().ok) return false;
    previousPath_ = platform::devicePath(CAMERA_DEVICE);
    platform::mapDevice(CAMERA_DEVICE, camera_.slavePath());
    cameraPort = openPort(CAMERA_DEVICE);
    return cameraPort.load()->isOpen.load();
  }
  // The debug, dump and tracking ports with a client each, connected.
  bool openClients() {
    const int base = testing_support::freePortBase();
    debugPort = openClientPort(base);
    dumpClient = openClientPort(base + 3);
    trackClient = openClientPort(base + 4);
    debug = std::make_unique<LoopbackClient>(base);
    dump = std::make_unique<LoopbackClient>(base + 3);
    track = std::make_unique<LoopbackClient>(base + 4);
    return debug->connected() && dump->connected() && track->connected() && waitUntil([] {
             return debugPort.load()->connected && dumpClient.load()->connected &&
                    trackClient.load()->connected;
           });
  }
  void openRoverQueue() { com2_queue = initQueue("com2_queue"); }

  // What the camera sends / has received.
  bool cameraSends(const Bytes& bytes) {
    return platform::writeAll(camera_.master(), bytes.data(), bytes.size());
  }
  bool cameraSends(const std::string& text) { return cameraSends(Bytes(text.begin(), text.end())); }
  // Reads what reached the camera until it holds `count` bytes or the bound
  // passes.
  std::string cameraReceives(size_t count,
                             std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::string got;
    waitUntil(
        [&] {
          char buffer[256];
          const long n = platform::readSome(camera_.master(), buffer, sizeof buffer, 5);
          if (n > 0) got.append(buffer, static_cast<size_t>(n));
          return got.size() >= count;
        },
        bound);
    return got;
  }
  int unreadInRing() { return cameraPort.load()->ring.unread(); }
  // The camera's end of the line.
  int cameraMaster() const { return camera_.master(); }
  // Bytes the port has received since it opened (below the ring's size).
  int receivedInRing() { return cameraPort.load()->ring.headForTest(); }

  std::unique_ptr<LoopbackClient> debug, dump, track;

 private:
  platform::Pty camera_;
  std::string previousPath_;
};

// A completion run on a thread of its own, as the com1 dispatcher would run
// it. One still running at destruction is stopped (both stop flags and the
// camera's wake-up) before
// the join, so a failed test never hangs on a run that nothing else ends.
class Completion {
 public:
  explicit Completion(int (*body)())
      : thread_([this, body] {
          body();
          done_ = true;
        }) {}
  ~Completion() {
    if (running()) {
      stopDump.raise();
      stopTrack.raise();
      wakeReaders(cameraPort.load().get());
    }
    thread_.join();
  }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  bool finished(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return waitUntil([this] { return done_.load(); }, bound);
  }
  bool running() const { return !done_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A picture as the camera dumps it: its acknowledgement, marker 1, each
// column as marker 2 and rows x 3 colour bytes (16..240, never a marker or
// 255), marker 3 and the ':' prompt.
inline Bytes cameraFrame(int columns, int rows) {
  Bytes frame = {'A', 'C', 'K', '\r', 1};
  for (int column = 0; column < columns; ++column) {
    frame.push_back(2);
    for (int i = 0; i < rows * 3; ++i)
      frame.push_back(static_cast<uint8_t>(16 + (column * 7 + i) % 225));
  }
  frame.push_back(3);
  frame.push_back(static_cast<char>(CAMERA_PROMPT));
  return frame;
}

}  // namespace camera_test
