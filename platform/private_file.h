// Small files that hold a secret, such as the web view's access token:
// read with what their permissions say, made readable by their owner alone.
#pragma once

#include <cstddef>
#include <string>

#include "platform/sys_error.h"

namespace platform {

struct SmallFile {
  std::string text;      // at most the limit asked for
  bool regular = false;  // a plain file, not a folder, a device or a pipe
  bool othersMayRead = false, othersMayWrite = false;  // every user, that is
  unsigned mode = 0;                                   // the permission bits, e.g. 0600
};

// Opens the file at path and reads up to limit bytes of it. The errno of
// the open or the read when that failed (a folder reads as EISDIR).
SysResult readSmallFile(const std::string& path, size_t limit, SmallFile* file);

// A new file at path holding text, readable and writable by its owner
// alone (0600, whatever the umask), written through to the disk. EEXIST
// when something is at path already: nothing there is touched.
SysResult createPrivateFile(const std::string& path, const std::string& text);

}  // namespace platform
