#include "testbed/processes.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <sstream>

#include "platform/process_lock.h"
#include "platform/socket.h"
#include "testbed/wait_until.h"

namespace testing_support {

std::string binDir() {
  if (const char* dir = std::getenv("MARLQUIN_BIN_DIR")) return dir;
  return MARLQUIN_BIN_DIR;  // the build tree's programs, given by CMake
}

namespace {
bool portFree(int port) {
  int error = 0;
  auto socket = platform::createTcpSocket(&error);
  return socket && platform::bindToPort(*socket, port).ok;
}

// Where the port-base lock files live; shared by every test process.
std::string lockFolder() {
  static const std::string folder = [] {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "marlquin-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path.string();
  }();
  return folder;
}
}  // namespace

int freePortBase() {
  static std::atomic<int> calls{0};
  std::mt19937 random(
      static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(calls++) * 104729u +
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Below the kernel's ephemeral range (32768 and up here), so that no
  // client connection of this machine can take one of the five ports
  // between this check and the bridge's bind.
  std::uniform_int_distribution<int> slot(0, (32760 - 21000) / 5 - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = 21000 + slot(random) * 5;
    // A base is this process's once it holds the base's lock file, so two
    // tests running side by side never pick the same one; then it must also
    // be free of every other program.
    if (!platform::holdLockForProcessLife(lockFolder() + "/" + std::to_string(base))) continue;
    bool free = true;
    for (int i = 0; i < 5 && free; ++i) free = portFree(base + i);
    if (free) return base;
  }
  return 21000;
}

CollectedProcess::~CollectedProcess() {
  if (child_.running()) {
    child_.signal(SIGKILL);
    int code;
    child_.waitExit(5000, &code);
  }
  if (reader_.joinable()) reader_.join();
}

bool CollectedProcess::start(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, bool keepStdinPipe) {
  if (!child_.start(argv, env, keepStdinPipe)) return false;
  reader_ = std::thread([this] { readLoop(); });
  readerStarted_ = true;
  return true;
}

void CollectedProcess::readLoop() {
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    std::string out, err;
    if (outOpen) outOpen = platform::readAvailable(child_.stdoutFd(), &out, errOpen ? 20 : 200);
    if (errOpen) errOpen = platform::readAvailable(child_.stderrFd(), &err, 0);
    if (!out.empty() || !err.empty()) {
      std::lock_guard<std::mutex> hold(mutex_);
      out_ += out;
      err_ += err;
    }
  }
  std::lock_guard<std::mutex> hold(mutex_);
  outputEnded_ = true;
}

bool CollectedProcess::waitForEndOfOutput(std::chrono::milliseconds bound) {
  return waitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(mutex_);
        return outputEnded_;
      },
      bound);
}

std::string CollectedProcess::stdoutText() {
  std::lock_guard<std::mutex> hold(mutex_);
  return out_;
}

std::string CollectedProcess::stderrText() {
  std::lock_guard<std::mutex> hold(mutex_);
  return err_;
}

bool CollectedProcess::waitForOutput(const std::string& needle, std::chrono::milliseconds bound,
                                     size_t from) {
  return waitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(mutex_);
        return out_.size() >= from && out_.find(needle, from) != std::string::npos;
      },
      bound);
}

bool CollectedProcess::waitForError(const std::string& needle, std::chrono::milliseconds bound) {
  return waitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(mutex_);
        return err_.find(needle) != std::string::npos;
      },
      bound);
}

size_t CollectedProcess::countOutput(const std::string& needle) {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t count = 0;
  for (size_t at = out_.find(needle); at != std::string::npos; at = out_.find(needle, at + 1))
    ++count;
  return count;
}

int CollectedProcess::terminate(std::chrono::milliseconds bound) {
  child_.signal(SIGTERM);
  int code = -1;
  if (!child_.waitExit(static_cast<int>(scaled(bound).count()), &code)) return -1;
  return code;
}

bool SimProcess::startSim(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {binDir() + "/marlquin-sim"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  if (!start(argv)) return false;
  if (!waitForOutput("ready")) return false;
  std::istringstream lines(stdoutText());
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string device, path;
    words >> device >> path;
    if (path.empty() || path[0] != '/') continue;
    if (device == "camera" && cameraPath_.empty()) cameraPath_ = path;
    if (device == "rover" && roverPath_.empty()) roverPath_ = path;
  }
  return true;
}

bool BridgeProcess::startBridge(const BridgeOptions& options) {
  portBase_ = freePortBase();
  std::string executable = options.executable;
  std::vector<std::string> env = options.env;
  if (!options.failThread.empty()) {
    executable += "-with-test-hooks";
    env.push_back("MARLQUIN_FAIL_THREAD_FOR_TEST=" + options.failThread);
  }
  std::vector<std::string> argv = {binDir() + "/" + executable, "--headless", "--port-base",
                                   std::to_string(portBase_)};
  for (const auto& [name, path] : options.devices) {
    argv.push_back("--device");
    argv.push_back(name + "=" + path);
  }
  argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  return start(argv, env);
}

bool BridgeProcess::startBridge(const SimProcess& sim, BridgeOptions options) {
  if (!sim.cameraPath().empty()) options.devices.emplace_back("COM4:", sim.cameraPath());
  if (!sim.roverPath().empty()) options.devices.emplace_back("COM1:", sim.roverPath());
  return startBridge(options);
}

}  // namespace testing_support
