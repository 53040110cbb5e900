// The debug console: command lines typed on the debug port.
#pragma once

// The console thread's body: serves debugPort until the bridge shuts down or
// "EXIT". At "EXIT" it calls restartBridge, which the program hands in: the
// start-up and shutdown sit above the servers.
void serveConsole(void (*restartBridge)());
