// The rover command server: framed commands from the rover client.
#pragma once

// Thread body; serves roverClient until the bridge shuts down.
void roverServerThread(void* unused);
