// One running copy per port base.
//
// The first copy claims a local name made from the port base and listens on
// it; a later copy that finds the name taken tells the running copy to come
// to the front and ends.
#pragma once

namespace platform {

enum class InstanceClaim {
  Claimed,         // this is the only copy; the name is held until exit
  AlreadyRunning,  // another copy holds it and has been asked to come to the front
  Failed,          // the name could not be set up; run anyway
};

using FrontRequestHandler = void (*)();

// Claims the name for portBase. While the claim holds, every request of a
// later copy calls the handler set with setFrontRequestHandler (on a thread of
// its own).
InstanceClaim claimSingleInstance(int portBase);

// The window installs the handler that brings it to the front; nullptr
// ignores requests (headless). Any thread.
void setFrontRequestHandler(FrontRequestHandler handler);

}  // namespace platform
