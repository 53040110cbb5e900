// Placeholder until this server is built: it follows the shutdown rule only.
#include "servers/camera_server.h"

#include "app/bridge.h"
#include "platform/thread.h"

void cameraServerThread(void*) {
  const uint64_t generation = bridgeGeneration();
  while (!bridgeThreadShouldEnd(generation)) platform::sleepMs(100);
}
