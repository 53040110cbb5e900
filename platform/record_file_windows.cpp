#include "platform/record_file.h"

#include <windows.h>

#include <cstdint>

namespace platform {

namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

}  // namespace

OutputFile::~OutputFile() { close(); }

SysResult OutputFile::create(const std::string& path) {
  close();
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return sysFailure();
  // A file handle is a kernel handle: its low 32 bits are all there is.
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(file));
  return sysOk();
}

SysResult OutputFile::writeAll(const void* bytes, size_t length) {
  if (fd_ < 0) return {false, ERROR_INVALID_HANDLE};
  const auto* next = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(handleOf(fd_), next, piece, &written, nullptr)) return sysFailure();
    if (written == 0) return {false, ERROR_DISK_FULL};
    next += written;
    length -= written;
  }
  return sysOk();
}

SysResult OutputFile::sync() {
  if (fd_ < 0) return {false, ERROR_INVALID_HANDLE};
  return FlushFileBuffers(handleOf(fd_)) ? sysOk() : sysFailure();
}

SysResult OutputFile::close() {
  if (fd_ < 0) return sysOk();
  const int fd = fd_;
  fd_ = -1;
  return CloseHandle(handleOf(fd)) ? sysOk() : sysFailure();
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* out, int* error) {
  out->clear();
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  uint8_t block[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
      *error = static_cast<int>(GetLastError());
      CloseHandle(file);
      return false;
    }
    if (got == 0) break;
    out->insert(out->end(), block, block + got);
  }
  CloseHandle(file);
  return true;
}

bool isDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace platform
