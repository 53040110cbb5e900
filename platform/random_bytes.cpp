/*
 * Fills a buffer from getrandom, which may return fewer bytes than asked, so the loop goes on from
 * filled until it reaches n; a failure leaves the output empty.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool randomBytes(size_t n, std::vector<uint8_t>* out, std::string* error) {
  out->assign(n, 0);
  size_t filled = 0;
  while (filled < n) {
    const ssize_t got = getrandom(out->data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = std::string("cannot read the kernel's random source: ") + std::strerror(errno);
      out->clear();
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform
