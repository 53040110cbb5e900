// One running copy per port base and user.
//
// The first copy takes a lock named after the port base and listens on a
// socket beside it, both in a folder that only this user can write to, so
// that no other user can take the names first. A later copy that finds the
// lock taken asks the socket's holder to come to the front; the holder is
// believed only when it is a process of this user that answers as a bridge.
//
// The folder: $XDG_RUNTIME_DIR (a login session's), /run for root, otherwise
// $TMPDIR/marlquin-<uid> (/tmp when TMPDIR is not set), made on first use
// (the service's is in its private /tmp). When none is this user's alone,
// the claim fails and the bridge starts unchecked: no other user can keep it
// from starting.
#pragma once

#include <string>

namespace platform {

enum class InstanceClaim {
  Claimed,         // this is the only copy; the name is held until exit
  AlreadyRunning,  // another copy holds it and has been asked to come to the front
  HeldByStranger,  // a process that is not a bridge holds it (detail says which)
  Failed,          // no name could be set up (detail says why); run anyway
};

using FrontRequestHandler = void (*)();

struct InstanceClaimResult {
  InstanceClaim claim;
  std::string detail;  // for HeldByStranger and Failed: a sentence without its full stop
};

// Claims the name for portBase. While the claim holds, every request of a
// later copy of this user calls the handler set with setFrontRequestHandler
// (on a thread of its own).
InstanceClaimResult claimSingleInstance(int portBase);

// The window installs the handler that brings it to the front; nullptr
// ignores requests (headless). Any thread.
void setFrontRequestHandler(FrontRequestHandler handler);

}  // namespace platform
