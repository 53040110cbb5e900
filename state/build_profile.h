// BuildProfile: the behaviours in which the five builds differ, fixed when the
// program is built. Each executable links exactly one profile_*.cpp, which
// defines buildProfile().
#pragma once

enum class DispatcherStartOrder { Com1First, Com2First };
enum class Com1SendTrace { Full, CountOnly, None };
enum class CameraCommandTrace { AddressAndCount, CountOnly, Plain };
enum class RoverDrainMode { Timed, Spinning };

struct BuildProfile {
  const char* buildName;  // e.g. "22 July"
  DispatcherStartOrder dispatcherStartOrder;
  Com1SendTrace com1SendTrace;
  bool cameraByteTraceBlank;
  CameraCommandTrace cameraCommandTrace;
  bool trackRequestPresetsServos;
  bool cameraClientLossStopsTracking;
  bool servoStepOnlyOnChange;
  int roverReplyPollSleep;   // ms after each empty poll of roverReplyRelay
  int roverReplyPollBudget;  // empty polls at which roverReplyRelay stops
  bool roverReplyDoneTraceCount;
  RoverDrainMode roverDrainMode;
  int roverDrainSpinSleep;  // spinning drain: extra ms at every 500th empty poll
};

// The profile this executable was built with; immutable.
const BuildProfile& buildProfile();
