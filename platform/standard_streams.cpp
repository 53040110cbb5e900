#include "platform/standard_streams.h"

#include <unistd.h>

namespace platform {

bool standardInputAndOutputAreTerminals() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
