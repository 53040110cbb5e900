// Whether the program's standard streams are terminals: the bridge's window
// and the client's line editor need one on standard input and output, and
// the client's progress bar redraws itself only on a terminal.
#pragma once

namespace platform {

bool standardInputAndOutputAreTerminals();
bool standardErrorIsTerminal();

}  // namespace platform
