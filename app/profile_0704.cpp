// The 4 July build.
#include "state/build_profile.h"

// Supplies this build's settings by reference to a single constant object. The reply budget of 40
// goes with a sleep of 2 here, the spinning drain sleeps 2 as well, and the reply-done trace count
// is on.
const BuildProfile& buildProfile() {
  static constexpr BuildProfile profile{
      .buildName = "4 July",
      .dispatcherStartOrder = DispatcherStartOrder::Com1First,
      .com1SendTrace = Com1SendTrace::None,
      .cameraByteTraceBlank = false,
      .cameraCommandTrace = CameraCommandTrace::Plain,
      .trackRequestPresetsServos = false,
      .cameraClientLossStopsTracking = false,
      .servoStepOnlyOnChange = false,
      .roverReplyPollSleep = 2,
      .roverReplyPollBudget = 40,
      .roverReplyDoneTraceCount = true,
      .roverDrainMode = RoverDrainMode::Spinning,
      .roverDrainSpinSleep = 2,
  };
  return profile;
}
