/*
 * Writes out buffered stdio output, which _exit alone would drop.
 */
#include "platform/process_end.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void endProcessNow(int exitCode) {
  std::fflush(nullptr);
  _exit(exitCode);
}

}  // namespace platform
