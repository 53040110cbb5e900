// The 6 July build.
#include "state/build_profile.h"

// Supplies this build's settings as a constant that lives as long as the program, so callers may
// keep the reference. It pairs a reply budget of 15 with the Timed drain mode and a spin sleep of
// 0.
const BuildProfile& buildProfile() {
  static constexpr BuildProfile profile{
      .buildName = "6 July",
      .dispatcherStartOrder = DispatcherStartOrder::Com1First,
      .com1SendTrace = Com1SendTrace::None,
      .cameraByteTraceBlank = false,
      .cameraCommandTrace = CameraCommandTrace::Plain,
      .trackRequestPresetsServos = false,
      .cameraClientLossStopsTracking = false,
      .servoStepOnlyOnChange = false,
      .roverReplyPollSleep = 2,
      .roverReplyPollBudget = 15,
      .roverReplyDoneTraceCount = true,
      .roverDrainMode = RoverDrainMode::Timed,
      .roverDrainSpinSleep = 0,
  };
  return profile;
}
