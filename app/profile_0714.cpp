// The 14 July build.
#include "state/build_profile.h"

// Supplies this build's settings from one compile-time constant. It starts the dispatchers
// Com2First, traces only counts for COM1 sends and camera commands, and presets the servos on a
// track request, but a lost camera client does not stop tracking.
const BuildProfile& buildProfile() {
  static constexpr BuildProfile profile{
      .buildName = "14 July",
      .dispatcherStartOrder = DispatcherStartOrder::Com2First,
      .com1SendTrace = Com1SendTrace::CountOnly,
      .cameraByteTraceBlank = true,
      .cameraCommandTrace = CameraCommandTrace::CountOnly,
      .trackRequestPresetsServos = true,
      .cameraClientLossStopsTracking = false,
      .servoStepOnlyOnChange = true,
      .roverReplyPollSleep = 2,
      .roverReplyPollBudget = 15,
      .roverReplyDoneTraceCount = true,
      .roverDrainMode = RoverDrainMode::Timed,
      .roverDrainSpinSleep = 0,
  };
  return profile;
}
