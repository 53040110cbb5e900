// Placeholder until the frame dump is built.
#include "camera/frame_dump.h"

std::atomic<bool> stopDump{false};

int frameDump() { return 0; }
