#include "rover/rover_commands.h"

#include "protocol/rover_packet.h"
#include "rover/drive_timeout.h"
#include "state/bridge_state.h"
#include "state/client_identity.h"

namespace {

// push copies the bytes, so the packet may live on this stack. The local
// reference keeps the queue alive for the push; a missing queue (before
// Start) takes nothing.
void queuePacket(const RoverPacket& packet, CompletionCallback completion) {
  auto queue = com2_queue.load();
  push(queue.get(), packet.bytes.data(), ROVER_PACKET_SIZE, completion);
}

}  // namespace

void sendRoverValues(int drive, int steering, int byte3, int pan, int tilt,
                     CompletionCallback completion) {
  queuePacket(makeRoverValues(drive, steering, byte3, pan, tilt), completion);
}

void driveRover(int value, CompletionCallback completion) {
  queuePacket(makeDrivePacket(value), completion);
}

void steerRover(int value, CompletionCallback completion) {
  queuePacket(makeSteerPacket(value), completion);
}

void queueStopPacket() {
  endDriveWatch();
  const ItemsBelongTo nobody(NO_CLIENT);
  driveRover(0, noopCompletion);
}
