// The 2 July build.
#include "state/build_profile.h"

// Supplies the settings of this build as one constant object, shared by all callers through a
// reference. This profile polls for rover replies with a sleep of 10 and a budget of 40, and
// drains in Spinning mode.
const BuildProfile& buildProfile() {
  static constexpr BuildProfile profile{
      .buildName = "2 July",
      .dispatcherStartOrder = DispatcherStartOrder::Com1First,
      .com1SendTrace = Com1SendTrace::None,
      .cameraByteTraceBlank = false,
      .cameraCommandTrace = CameraCommandTrace::Plain,
      .trackRequestPresetsServos = false,
      .cameraClientLossStopsTracking = false,
      .servoStepOnlyOnChange = false,
      .roverReplyPollSleep = 10,
      .roverReplyPollBudget = 40,
      .roverReplyDoneTraceCount = false,
      .roverDrainMode = RoverDrainMode::Spinning,
      .roverDrainSpinSleep = 10,
  };
  return profile;
}
