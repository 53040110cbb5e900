// Files of a recording: one written as it grows, read back whole.
//
// An OutputFile owns its descriptor (copying deleted, closed once). Writes
// take all the bytes or fail with the errno that stopped them (ENOSPC for a
// full disk); a failed write leaves what it wrote in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace platform {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file, or empties one that is there. A directory, a missing
  // folder or a refusal fails with its errno (EISDIR, ENOENT, EACCES).
  SysResult create(const std::string& path);
  // Every byte, in as many write() calls as it takes.
  SysResult writeAll(const void* bytes, size_t length);
  // What has been written reaches the disk (fdatasync).
  SysResult sync();
  // A second close, or a close of a file never created, does nothing.
  SysResult close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The file's bytes, all of them; false with *error = errno when it cannot be
// read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* out, int* error);

// Whether the path names a directory.
bool isDirectory(const std::string& path);

}  // namespace platform
