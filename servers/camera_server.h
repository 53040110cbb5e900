// The camera command server: framed commands from the camera client.
#pragma once

// Thread body; serves cameraClient until the bridge shuts down.
void cameraServerThread(void* unused);
