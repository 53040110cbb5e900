// A long stream read while a reader and a port's receive thread take turns
// at the line, many times over: the check that every byte lands in the ring
// once and in the order it was sent, whichever of the two read it.
//
// Header-only, so that the Windows build's unit tests (which have no
// testbed library) run it on a COM port under Wine too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "serial/device_wait.h"
#include "serial/serial_port.h"
#include "testbed/wait_until.h"

namespace testing_support {

// total bytes, every value but a few, never the same run twice in a row.
inline std::vector<uint8_t> numberedStream(int total) {
  std::vector<uint8_t> bytes(static_cast<size_t>(total));
  for (int i = 0; i < total; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
  return bytes;
}

// Sends `sent` to the device a byte at a time through writeOne (a write of
// its own for each byte: the reader and the receive thread meet at many
// arrivals, each of which either may read) and returns what came out of the
// port's ring. The reader waits on an empty ring, so that it reads the line
// itself, then leaves the line to the receive thread for a moment, and now
// and then long enough for the receive thread to take the line back.
inline std::vector<uint8_t> readStreamTakingTurns(SerialPort* port,
                                                  const std::vector<uint8_t>& sent,
                                                  const std::function<bool(uint8_t)>& writeOne) {
  const auto device = port->device.load();
  const int total = static_cast<int>(sent.size());
  std::atomic<int> taken{0};
  const auto giveUp = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
  std::thread writer([&] {
    for (int at = 0; at < total; ++at) {
      // Never far ahead of the reader, so that the ring never overflows.
      while (at - taken.load() > 1000 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
      }
      if (!writeOne(sent[static_cast<size_t>(at)])) return;
    }
  });
  std::vector<uint8_t> got;
  DeviceWait wait(port, StopCondition(), scaled(std::chrono::seconds(5)));
  wait.restartAtEachByte();
  for (int round = 0; static_cast<int>(got.size()) < total; ++round) {
    if (std::chrono::steady_clock::now() > giveUp) break;
    uint8_t byte;
    if (round % 2 == 0) {
      while (readByte(port, &byte)) got.push_back(byte);
      taken = static_cast<int>(got.size());
      if (taken == total) break;
      if (!wait.forBytes(1 + round % 5)) break;  // a silence of 5 s: bytes were lost
    } else if (round % 400 == 1) {
      waitUntil([&] { return !device->inputWaitsPaused(); });
    } else {
      std::this_thread::yield();  // the receive thread's turn, if it has the line
    }
    if (readByte(port, &byte)) got.push_back(byte);
    taken = static_cast<int>(got.size());
  }
  // A writer that could not finish (the reader gave up) ends at giveUp.
  writer.join();
  return got;
}

}  // namespace testing_support
