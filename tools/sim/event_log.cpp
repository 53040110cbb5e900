/*
 * Prints events under one process-wide lock, so a line's text, newline and flush stay together;
 * printEvent() escapes nothing itself, so callers pass foreign text through printableText() first.
 */
#include "tools/sim/event_log.h"

#include <cstdio>

#include "platform/mutex.h"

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
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    // The backslash is escaped too, so shown escapes stay unambiguous: a carriage return becomes
    // \x0D, a backslash \x5C.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += c;
    } else {
      shown += "\\x";
      shown += DIGITS[byte >> 4];
      shown += DIGITS[byte & 15];
    }
  }
  return shown;
}

}  // namespace sim
