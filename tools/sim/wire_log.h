// The simulator's own record of its lines: every byte each device read and
// wrote, in order, as four plain files in a folder (camera_in, camera_out,
// rover_in, rover_out), each flushed at every write so that a reader sees
// the bytes as they pass. For comparing with what the bridge recorded.
//
// Thread rules: each stream is written by one device thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

enum class WireStream : uint8_t { CameraIn, CameraOut, RoverIn, RoverOut };

class WireLog {
 public:
  WireLog() = default;
  ~WireLog();
  WireLog(const WireLog&) = delete;
  WireLog& operator=(const WireLog&) = delete;

  // Creates the four files in folder (which must exist); false with *error
  // naming the file and the reason.
  bool open(const std::string& folder, std::string* error);
  void add(WireStream stream, const void* bytes, size_t length);

 private:
  std::FILE* files_[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Where a device's bytes go: a log and its two streams, or nothing.
struct WireTap {
  WireLog* log = nullptr;
  WireStream in = WireStream::CameraIn, out = WireStream::CameraOut;
  void read(const void* bytes, size_t length) const {
    if (log != nullptr && length > 0) log->add(in, bytes, length);
  }
  void wrote(const void* bytes, size_t length) const {
    if (log != nullptr && length > 0) log->add(out, bytes, length);
  }
};

}  // namespace sim
