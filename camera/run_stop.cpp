#include "camera/run_stop.h"

#include "state/bridge_state.h"

RunStop stopDump;
RunStop stopTrack;
RunStop followStop;

void RunStop::raise() {
  // Counted first: a run that finds the flag lowered again by a request
  // then sees the count moved.
  stops_.fetch_add(1);
  raised_ = true;
}

void RunStop::request() {
  raise();
  // A run asleep on the camera (or in its pause) looks at its stop now.
  wakeReaders(cameraPort.load().get());
}

StopCondition RunStop::condition() const {
  return bridgeStopCondition().orFlag(raised_).orMoved(stops_);
}

void raiseEveryRunStop() {
  for (RunStop* stop : {&stopDump, &stopTrack, &followStop}) stop->raise();
}
