// The bridge on the simulator for end-to-end tests: marlquin-sim with the
// test's arguments, one bridge executable wired to its devices, and clients
// on the ports the test asks for. A client is connected only once the bridge
// serves it with the debug client taken (a trace made before the debug port
// took its client is lost).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testbed/loopback_client.h"
#include "testbed/processes.h"

namespace testing_support {

class BridgeOnSim {
 public:
  BridgeOnSim() = default;
  ~BridgeOnSim();  // stop()
  BridgeOnSim(const BridgeOnSim&) = delete;
  BridgeOnSim& operator=(const BridgeOnSim&) = delete;

  // The simulator, the bridge and a debug client. On false, failure says
  // why (likewise for the connect calls).
  bool start(const std::vector<std::string>& simArgs = {},
             const std::string& executable = "marlquin");
  // A new debug client.
  bool connectDebug();
  // A new debug client once the console serves it (after the bridge has
  // restarted, the first connections may still reach the old port).
  bool connectServedDebug();
  // An unknown message goes to the camera server until its trace comes back.
  bool connectCamera();
  // Empty messages fail to parse; they are sent until the trace shows one
  // and its status message has gone out. Debug and rover client then start
  // empty.
  bool connectRover();
  bool connectDump();   // until the dump port has taken its client
  bool connectTrack();  // until the tracking port has taken its client

  // SIGTERM (once, and only to a bridge that started): the bridge ends with
  // exit code 0 whatever still runs, and a sanitizer build has found
  // nothing; with quietStderr it wrote nothing on standard error at all.
  void stop();
  // SIGKILL to the bridge, as a crash or a power cut ends it: nothing of
  // its own shutdown runs. True once it has ended; stop() then does nothing.
  bool killBridge();

  bool fail(const std::string& why);

  SimProcess sim;
  BridgeProcess bridge;
  std::unique_ptr<LoopbackClient> debug, camera, rover, dump, track;
  std::string failure;
  bool quietStderr = true;
  std::vector<std::string> bridgeArgs;  // more options of the bridge, set before start

 private:
  bool bridgeStarted_ = false;
  bool stopped_ = false;
};

}  // namespace testing_support
