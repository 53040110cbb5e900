// Placeholder until colour tracking is built.
#include "camera/tracking.h"

std::atomic<uint8_t> panPosition{145};
std::atomic<uint8_t> tiltPosition{115};
std::atomic<bool> stopTrack{false};

int colourTracking() { return 1; }
void servoFollowStep(uint8_t, uint8_t) {}
