#include "tools/sim/event_log.h"

#include <cstdio>

#include "platform/mutex.h"
#include "protocol/hex_bytes.h"

namespace sim {

namespace {
platform::Mutex& outputLock() {
  static platform::Mutex* lock =
      new platform::Mutex;  // never destroyed: device threads may print late
  return *lock;
}
}  // namespace

void printEvent(const std::string& text) {
  platform::MutexLock hold(outputLock());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string printableText(std::string_view text) {
  return escapedText(text, {.escapesBackslash = true});
}

}  // namespace sim
