// The 22 July build.
#include "state/build_profile.h"

// Supplies this build's settings from one compile-time constant. Every profile defines this same
// function, so a program can link only one of them. Here losing the camera client stops tracking,
// and the COM1 send trace is Full.
const BuildProfile& buildProfile() {
  static constexpr BuildProfile profile{
      .buildName = "22 July",
      .dispatcherStartOrder = DispatcherStartOrder::Com1First,
      .com1SendTrace = Com1SendTrace::Full,
      .cameraByteTraceBlank = true,
      .cameraCommandTrace = CameraCommandTrace::AddressAndCount,
      .trackRequestPresetsServos = true,
      .cameraClientLossStopsTracking = true,
      .servoStepOnlyOnChange = true,
      .roverReplyPollSleep = 2,
      .roverReplyPollBudget = 15,
      .roverReplyDoneTraceCount = true,
      .roverDrainMode = RoverDrainMode::Timed,
      .roverDrainSpinSleep = 0,
  };
  return profile;
}
