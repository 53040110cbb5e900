#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

OutputFile::~OutputFile() { close(); }

SysResult OutputFile::create(const std::string& path) {
  close();
  // O_WRONLY alone on a directory fails with EISDIR, which is the reason a
  // user wants to read.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return sysFailure();
  fd_ = fd;
  return sysOk();
}

SysResult OutputFile::writeAll(const void* bytes, size_t length) {
  if (fd_ < 0) return {false, EBADF};
  const auto* next = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const ssize_t written = ::write(fd_, next, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return sysFailure();
    }
    // A write that takes nothing without an error is a full device.
    if (written == 0) return {false, ENOSPC};
    next += written;
    length -= static_cast<size_t>(written);
  }
  return sysOk();
}

SysResult OutputFile::sync() {
  if (fd_ < 0) return {false, EBADF};
  return ::fdatasync(fd_) == 0 ? sysOk() : sysFailure();
}

SysResult OutputFile::close() {
  if (fd_ < 0) return sysOk();
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? sysOk() : sysFailure();
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* out, int* error) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    out->insert(out->end(), block, block + got);
  }
  ::close(fd);
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace platform
