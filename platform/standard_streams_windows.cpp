#include "platform/standard_streams.h"

#include <io.h>

#include <cstdio>

namespace platform {

bool standardInputAndOutputAreTerminals() {
  return _isatty(_fileno(stdin)) != 0 && _isatty(_fileno(stdout)) != 0;
}

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace platform
