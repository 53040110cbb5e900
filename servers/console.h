// The debug console: command lines typed on the debug port.
#pragma once

// Thread body; serves debugPort until the bridge shuts down or "EXIT".
void consoleThread(void* unused);
