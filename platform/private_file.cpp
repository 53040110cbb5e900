#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Closes the descriptor on every way out, keeping the errno of the failure
// that is being reported.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd < 0) return;
    const int saved = errno;
    close(fd);
    errno = saved;
  }
};

}  // namespace

SysResult readSmallFile(const std::string& path, size_t limit, SmallFile* file) {
  Descriptor d{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (d.fd < 0) return sysFailure();
  struct stat status {};
  if (fstat(d.fd, &status) != 0) return sysFailure();
  file->regular = S_ISREG(status.st_mode);
  file->mode = status.st_mode & 07777;
  file->othersMayRead = (status.st_mode & S_IROTH) != 0;
  file->othersMayWrite = (status.st_mode & S_IWOTH) != 0;
  if (S_ISDIR(status.st_mode)) return {false, EISDIR};
  file->text.clear();
  if (!file->regular) return sysOk();
  char buffer[512];
  while (file->text.size() < limit) {
    const ssize_t got = read(d.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return sysFailure();
    if (got == 0) break;
    file->text.append(buffer, static_cast<size_t>(got));
  }
  if (file->text.size() > limit) file->text.resize(limit);
  return sysOk();
}

SysResult createPrivateFile(const std::string& path, const std::string& text) {
  SysResult result = sysOk();
  {
    Descriptor d{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (d.fd < 0) return sysFailure();
    // A umask may have taken the owner's bits too; the file gets exactly these.
    if (fchmod(d.fd, 0600) != 0) result = sysFailure();
    size_t written = 0;
    while (result.ok && written < text.size()) {
      const ssize_t n = write(d.fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = sysFailure();
      if (n > 0) written += static_cast<size_t>(n);
    }
    if (result.ok && fsync(d.fd) != 0) result = sysFailure();
  }
  // A file only half written would be read as a token the next time.
  if (!result.ok) unlink(path.c_str());
  return result;
}

}  // namespace platform
