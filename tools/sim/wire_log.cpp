#include "tools/sim/wire_log.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {
constexpr const char* FILE_NAMES[] = {"camera_in", "camera_out", "rover_in", "rover_out"};
}  // namespace

WireLog::~WireLog() {
  for (std::FILE*& file : files_) {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
}

bool WireLog::open(const std::string& folder, std::string* error) {
  for (int i = 0; i < 4; ++i) {
    const std::string path = folder + "/" + FILE_NAMES[i];
    files_[i] = std::fopen(path.c_str(), "wb");
    if (files_[i] == nullptr) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void WireLog::add(WireStream stream, const void* bytes, size_t length) {
  std::FILE* file = files_[static_cast<int>(stream)];
  if (file == nullptr) return;
  std::fwrite(bytes, 1, length, file);
  std::fflush(file);
}

}  // namespace sim
