// The real programs under test: the bridge (`marlquin --headless` or one of
// the earlier builds) and the simulated devices (`marlquin-sim`), started as
// child processes and stopped by their own pid.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace testing_support {

// The folder the tests start the built programs from (MARLQUIN_BIN_DIR
// overrides it). On a cross-build it holds scripts of the same names that
// run each program under the emulator, so argv[0] stays a plain path.
std::string binDir();

// A base N for which N..N+4 are free on this machine now, different for
// parallel test processes.
int freePortBase();

// A child whose standard output and error are collected by a reader thread,
// so the child never blocks on a full pipe.
class CollectedProcess {
 public:
  CollectedProcess() = default;
  ~CollectedProcess();
  CollectedProcess(const CollectedProcess&) = delete;
  CollectedProcess& operator=(const CollectedProcess&) = delete;

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             bool keepStdinPipe = false);
  pid_t pid() const { return child_.pid(); }
  platform::ChildProcess& child() { return child_; }

  std::string stdoutText();
  std::string stderrText();
  // Waits until standard output holds needle (after position `from`, a
  // count of bytes); returns whether it did.
  bool waitForOutput(const std::string& needle,
                     std::chrono::milliseconds bound = std::chrono::seconds(10), size_t from = 0);
  bool waitForError(const std::string& needle,
                    std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Waits until both output pipes have closed, so that stdoutText() and
  // stderrText() hold all that the program wrote (its exit alone does not
  // say that the reader has taken the last bytes); returns whether they did.
  bool waitForEndOfOutput(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // How many times needle occurs on standard output.
  size_t countOutput(const std::string& needle);

  // SIGTERM, then the exit code (-1 when it did not end within bound).
  int terminate(std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  void readLoop();
  platform::ChildProcess child_;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_, err_;
  bool readerStarted_ = false;
  bool outputEnded_ = false;  // guarded by mutex_
};

// marlquin-sim with both devices; their pseudo-terminal paths are read from
// its first lines.
class SimProcess : public CollectedProcess {
 public:
  // extraArgs e.g. {"--unpaced"}. False when the simulator did not come up.
  bool startSim(const std::vector<std::string>& extraArgs = {});
  const std::string& cameraPath() const { return cameraPath_; }
  const std::string& roverPath() const { return roverPath_; }

 private:
  std::string cameraPath_, roverPath_;
};

struct BridgeOptions {
  std::string executable = "marlquin";
  std::vector<std::pair<std::string, std::string>> devices = {};  // e.g. {"COM4:", path}
  std::vector<std::string> env = {};  // NAME=VALUE entries added to the environment
  // A thread whose every start fails as if the system had refused it (e.g.
  // "com2"): the program's build with test hooks runs instead.
  std::string failThread = {};
  std::vector<std::string> extraArgs = {};
};

// `<executable> --headless --port-base N --device ...`.
class BridgeProcess : public CollectedProcess {
 public:
  bool startBridge(const BridgeOptions& options);
  // Wired to a running simulator's devices.
  bool startBridge(const SimProcess& sim, BridgeOptions options = {});
  int portBase() const { return portBase_; }
  int debugPort() const { return portBase_; }
  int cameraPort() const { return portBase_ + 1; }
  int roverPort() const { return portBase_ + 2; }
  int dumpPort() const { return portBase_ + 3; }
  int trackPort() const { return portBase_ + 4; }

 private:
  int portBase_ = 0;
};

}  // namespace testing_support
